#include "platform/backends/jack/JackMidiClient.h"

#include <jack/midiport.h>

#include <cerrno>
#include <thread>

#include "platform/backends/jack/JackPorts.h"
#include "platform/backends/jack/JackServerCalls.h"

namespace traqueta {

namespace {

// How long a port whose client is not active yet is tried again (see ConnectNow).
constexpr std::chrono::milliseconds kInactiveWait{500};

std::string PortShortName(const char* stem, std::size_t index) {
    return index == 0 ? stem : stem + std::to_string(index + 1);
}

}  // namespace

JackMidiClient::JackMidiClient(jack_client_t* client, JackServerCalls& calls)
    : client_(client),
      calls_(calls),
      notices_(calls.Posting()),
      name_(jack_get_client_name(client)) {
    for (std::size_t i = 0; i < kPortsPerDirection; ++i) {
        inputs_[i] = std::make_unique<JackInputPort>(*this, PortShortName("in", i));
        outputs_[i] = std::make_unique<JackOutputPort>(*this, PortShortName("out", i));
    }
}

std::shared_ptr<JackMidiClient> JackMidiClient::Open(const std::string& name,
                                                     JackServerCalls& calls) {
    jack_client_t* handle = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (handle == nullptr) return nullptr;
    std::shared_ptr<JackMidiClient> client(new JackMidiClient(handle, calls));
    jack_on_shutdown(handle, &JackMidiClient::OnShutdown, client.get());
    jack_set_process_callback(handle, &JackMidiClient::Process, client.get());
    jack_set_port_registration_callback(handle, &JackMidiClient::OnPortRegistration, client.get());
    client->published_.store(true, std::memory_order_release);
    if (jack_activate(handle) != 0) {
        client->Close();
        return nullptr;
    }
    return client;
}

JackMidiClient::~JackMidiClient() {
    // Closed by whoever let go of it last, on the server-calls thread; this is the fallback.
    Close();
}

void JackMidiClient::Close() {
    {
        std::lock_guard lock(mu_);
        if (closed_.exchange(true)) return;
    }
    // Deactivates first: once it returns the process callback has run for the last time.
    jack_client_close(client_);
}

std::vector<std::string> JackMidiClient::PortNames(unsigned long flags) const {
    std::vector<std::string> names;
    std::lock_guard lock(mu_);
    if (closed_.load()) return names;
    if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
        for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

jack_nframes_t JackMidiClient::FrameNow() const {
    std::lock_guard lock(mu_);
    return closed_.load() ? 0 : jack_frame_time(client_);
}

std::shared_ptr<JackInputPort> JackMidiClient::TakeInput() {
    for (auto& port : inputs_) {
        if (port->Taken()) continue;
        port->Take();
        // Owned with the client: the port lives exactly as long as the client does.
        return std::shared_ptr<JackInputPort>(shared_from_this(), port.get());
    }
    return nullptr;
}

std::shared_ptr<JackOutputPort> JackMidiClient::TakeOutput() {
    for (auto& port : outputs_) {
        if (port->Taken() || !port->Reusable()) continue;
        port->Take();
        return std::shared_ptr<JackOutputPort>(shared_from_this(), port.get());
    }
    return nullptr;
}

MMRESULT JackMidiClient::Connect(PortSlot& slot, const std::string& other) {
    // Shared with the call, which may outlive this wait.
    struct Attempt {
        std::mutex mu;
        bool finished = false;
        bool abandoned = false;
        MMRESULT result = MIDIERR_NOTREADY;
    };
    auto attempt = std::make_shared<Attempt>();
    auto self = shared_from_this();
    const auto outcome = calls_.Call(
        [self, &slot, other, attempt] {
            const MMRESULT r = self->ConnectNow(slot, other);
            std::lock_guard lock(attempt->mu);
            attempt->finished = true;
            attempt->result = r;
            // Its caller answered "not ready" already and may have given the port away.
            if (attempt->abandoned && r == MMSYSERR_NOERROR) self->DisconnectNow(slot, other);
        },
        kAnswerWait);
    std::lock_guard lock(attempt->mu);
    if (outcome != JackServerCalls::Outcome::kDone && !attempt->finished) {
        attempt->abandoned = true;
        return MIDIERR_NOTREADY;
    }
    return attempt->result;
}

bool JackMidiClient::AwaitConnection(const PortSlot& slot, const std::string& other,
                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (Gone()) return false;
            jack_port_t* port = slot.port.load(std::memory_order_acquire);
            if (port != nullptr && jack_port_connected_to(port, other.c_str()) > 0) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void JackMidiClient::Disconnect(PortSlot& slot, const std::string& other) {
    auto self = shared_from_this();
    calls_.Post([self, &slot, other] { self->DisconnectNow(slot, other); });
}

MMRESULT JackMidiClient::ConnectNow(PortSlot& slot, const std::string& other) {
    ForgetPeer(slot);  // whatever it followed before, it follows `other` only once connected
    if (Gone()) return MMSYSERR_BADDEVICEID;
    jack_port_t* port = slot.port.load(std::memory_order_relaxed);
    if (port == nullptr) {
        port = jack_port_register(client_, slot.shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  slot.flags, 0);
        if (port == nullptr) return MMSYSERR_NOMEM;
        slot.port.store(port, std::memory_order_release);
    }
    // A connection a late call of an earlier user left behind.
    if (jack_port_connected(port) > 0) jack_port_disconnect(client_, port);
    const MMRESULT result = JoinNow(slot, other);
    if (result == MMSYSERR_NOERROR) peers_.push_back({&slot, other});
    return result;
}

MMRESULT JackMidiClient::JoinNow(PortSlot& slot, const std::string& other) {
    const std::string ours = FullName(slot);
    const bool input = slot.flags & JackPortIsInput;
    const char* from = input ? other.c_str() : ours.c_str();
    const char* to = input ? ours.c_str() : other.c_str();
    // The server refuses to connect a port whose client registered it but is not active yet,
    // as a program that is starting up does for a moment: while the port is there, try again.
    const auto deadline = std::chrono::steady_clock::now() + kInactiveWait;
    for (;;) {
        const int r = jack_connect(client_, from, to);
        if (r == 0 || r == EEXIST) return MMSYSERR_NOERROR;
        if (Gone() || jack_port_by_name(client_, other.c_str()) == nullptr ||
            std::chrono::steady_clock::now() > deadline)
            return MMSYSERR_BADDEVICEID;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void JackMidiClient::ForgetPeer(PortSlot& slot) {
    std::erase_if(peers_, [&](const Peer& p) { return p.slot == &slot; });
}

void JackMidiClient::DisconnectNow(PortSlot& slot, const std::string& other) {
    ForgetPeer(slot);
    if (Gone()) return;
    const std::string ours = FullName(slot);
    const bool input = slot.flags & JackPortIsInput;
    if (input)
        jack_disconnect(client_, other.c_str(), ours.c_str());
    else
        jack_disconnect(client_, ours.c_str(), other.c_str());
}

void JackMidiClient::ReconnectNow() {
    for (const Peer& peer : peers_) {
        if (Gone()) return;
        jack_port_t* port = peer.slot->port.load(std::memory_order_relaxed);
        if (port == nullptr || jack_port_connected_to(port, peer.name.c_str()) > 0) continue;
        if (jack_port_by_name(client_, peer.name.c_str()) == nullptr) continue;  // not back
        // A refusal leaves it for the next arrival, or for the window's poll to see it gone.
        static_cast<void>(JoinNow(*peer.slot, peer.name));
    }
}

void JackMidiClient::NoteMaxEvent(std::size_t size) {
    if (maxEvent_.load(std::memory_order_relaxed) == 0)
        maxEvent_.store(size, std::memory_order_relaxed);
}

// JACK's real-time thread.
int JackMidiClient::Process(jack_nframes_t frames, void* self) {
    auto* client = static_cast<JackMidiClient*>(self);
    if (!client->published_.load(std::memory_order_acquire)) return 0;
    const JackCycle cycle{jack_last_frame_time(client->client_),
                          jack_get_sample_rate(client->client_)};
    for (auto& input : client->inputs_) input->Read(frames, cycle);
    for (auto& output : client->outputs_) output->Write(frames);
    client->pulse_.cycles.fetch_add(1);
    return 0;
}

// libjack's thread, as an asynchronous signal handler would run: one store.
void JackMidiClient::OnShutdown(void* self) {
    static_cast<JackMidiClient*>(self)->pulse_.gone.store(true);
}

// libjack's notification thread (not real-time). No call to the server from here: that waits
// on the server, which may be waiting on this very thread. The reconnection is queued for the
// server-calls thread instead, once for a burst of arrivals (a port whose client is not active
// yet is given a moment there, as by ConnectNow).
void JackMidiClient::OnPortRegistration(jack_port_id_t, int registered, void* self) {
    auto* client = static_cast<JackMidiClient*>(self);
    if (registered == 0 || client->reconnectQueued_.exchange(true)) return;
    // The queued call holds the client; this thread never holds its last reference.
    std::shared_ptr<JackMidiClient> owner = client->weak_from_this().lock();
    if (!owner) return;  // being destroyed: the close under way ends these notices
    client->notices_.Post([owner] {
        owner->reconnectQueued_.store(false);
        owner->ReconnectNow();
    });
}

}  // namespace traqueta
