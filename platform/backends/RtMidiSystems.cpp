/*
 * Lists other programs' MIDI ports and makes RtMidi objects, each time only after checking that
 * ALSA or JACK answers. The ALSA check also makes that system's lasting listing objects; the JACK
 * check keeps a watch client open, whose callbacks write the two atomics of the pulse. A dead JACK
 * server is noticed lazily, by the next call that needs JACK: it drops what was made for the old
 * server, and a new generation starts once nobody else holds the old pulse.
 */
#include "platform/backends/RtMidiSystems.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>
#include <thread>

namespace {

void QuietJack(const char*) {}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietRtMidi(RtMidiError::Type, const std::string&, void*) {}

// Process-wide: both libraries keep one handler each.
void SilenceLibraries() {
    // The handlers are never put back: they outlive the RtMidiSystems object that installed them.
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        snd_lib_error_set_handler(QuietAlsa);
    });
}

// Only raises the flag, since libjack calls this from a thread of its own; closing the client is
// left to the next JackUp or the destructor.
void OnJackShutdown(void* pulse) { static_cast<RtMidiJackPulse*>(pulse)->gone.store(true); }

// JACK's real-time thread: one relaxed increment.
int CountCycle(jack_nframes_t, void* pulse) {
    // Relaxed is enough because the count publishes no other data; readers only compare the
    // number.
    static_cast<RtMidiJackPulse*>(pulse)->cycles.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

RtMidi::Api ToRtMidi(RtMidiApi api) {
    return api == RtMidiApi::kAlsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
}

// RtMidi reports through the handler instead of throwing once one is set; its constructors
// may still throw.
template <typename Midi>
std::unique_ptr<Midi> MakeQuiet(RtMidiApi api, const std::string& clientName) {
    try {
        auto midi = std::make_unique<Midi>(ToRtMidi(api), clientName);
        midi->setErrorCallback(QuietRtMidi, nullptr);
        return midi;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

}  // namespace

// With the count at 100 and a target of 102, this polls every 200 microseconds until it reads 102.
// The count is tested first, so a target already reached gives true even if the server has gone
// since.
bool AwaitJackCycle(const RtMidiJackPulse& pulse, std::uint64_t target,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pulse.cycles.load() < target) {
        if (pulse.gone.load() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

RtMidiSystems::RtMidiSystems(std::string clientName) : clientName_(std::move(clientName)) {
    SilenceLibraries();
}

RtMidiSystems::~RtMidiSystems() {
    // Reset by hand because members are destroyed only after this body, which would be after the
    // watch client's close.
    alsaSources_.reset();
    jackSources_.reset();
    alsaDestinations_.reset();
    jackDestinations_.reset();
    if (jackWatch_) jack_client_close(jackWatch_->client);
}

bool RtMidiSystems::AlsaUp() {
    // Once both objects exist ALSA is not probed again; if only one could be made, a later call
    // retries just the missing one.
    if (alsaSources_ && alsaDestinations_) return true;
    snd_seq_t* probe = nullptr;
    if (snd_seq_open(&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(probe);
    if (!alsaSources_) alsaSources_ = MakeQuiet<RtMidiIn>(RtMidiApi::kAlsa, clientName_);
    if (!alsaDestinations_) alsaDestinations_ = MakeQuiet<RtMidiOut>(RtMidiApi::kAlsa, clientName_);
    return alsaSources_ && alsaDestinations_;
}

bool RtMidiSystems::JackUp() {
    if (jackWatch_ && !jackWatch_->pulse->gone.load()) return true;
    if (jackWatch_) {
        // The server went away: everything made for it is dead.
        jackSources_.reset();
        jackDestinations_.reset();
        jack_client_close(jackWatch_->client);
        // A weak reference, taken before the watch lets go of its own: from then on only outside
        // holders keep the pulse alive. Before any loss it is empty and counts as expired, so the
        // first open goes ahead.
        deadPulse_ = jackWatch_->pulse;
        jackWatch_.reset();
    }
    // libjack 1.9.21 tears down its process-wide state when an open fails while clients of a
    // dead server are still open, and closing one of those afterwards crashes. So no open is
    // tried until the last of them is closed.
    if (!deadPulse_.expired()) return false;
    auto watch = std::make_unique<JackWatch>();
    watch->client = jack_client_open(clientName_.c_str(), JackNoStartServer, nullptr);
    if (watch->client == nullptr) return false;
    // Both callbacks are set before activation and get a raw pointer to the pulse, so the client
    // must be closed before the watch is freed, on the failure path below too.
    jack_on_shutdown(watch->client, OnJackShutdown, watch->pulse.get());
    jack_set_process_callback(watch->client, CountCycle, watch->pulse.get());
    if (jack_activate(watch->client) != 0) {
        jack_client_close(watch->client);
        return false;
    }
    jackWatch_ = std::move(watch);
    ++jackGeneration_;
    return true;
}

unsigned RtMidiSystems::Generation(RtMidiApi api) const {
    return api == RtMidiApi::kJack ? jackGeneration_ : 0;
}

bool RtMidiSystems::Lost(RtMidiApi api, unsigned generation) const {
    if (api != RtMidiApi::kJack) return false;
    // The flag is tested as well because the generation number stays the same until JackUp has
    // reached a new server.
    return !jackWatch_ || jackWatch_->pulse->gone.load() || generation != jackGeneration_;
}

std::unique_ptr<RtMidiIn> RtMidiSystems::NewIn(RtMidiApi api) {
    // JackUp may raise the generation here, so the generation and pulse that belong to the new
    // object are those read after this call.
    if (!(api == RtMidiApi::kAlsa ? AlsaUp() : JackUp())) return nullptr;
    return MakeQuiet<RtMidiIn>(api, clientName_);
}

std::unique_ptr<RtMidiOut> RtMidiSystems::NewOut(RtMidiApi api) {
    if (!(api == RtMidiApi::kAlsa ? AlsaUp() : JackUp())) return nullptr;
    return MakeQuiet<RtMidiOut>(api, clientName_);
}

bool RtMidiSystems::IsOwnPort(std::string_view name) const {
    if (name.substr(0, clientName_.size()) != clientName_) return false;
    // Keeps the index below inside the name. For a client "Synth", "Synth:in" and "Synth-01:in"
    // are ours, "Synthesizer:out" is not.
    if (name.size() == clientName_.size()) return false;
    const char next = name[clientName_.size()];
    return next == ':' || next == '-';
}

int RtMidiSystems::FindPort(RtMidi& midi, const std::string& name) {
    const unsigned count = midi.getPortCount();
    // The whole name must match, and the first of several equal names wins.
    for (unsigned i = 0; i < count; ++i)
        if (midi.getPortName(i) == name) return static_cast<int>(i);
    return -1;
}

template <typename Midi>
std::vector<RtMidiPortRef> RtMidiSystems::List(std::unique_ptr<Midi>& alsa,
                                               std::unique_ptr<Midi>& jack) {
    std::vector<RtMidiPortRef> ports;
    auto add = [&](Midi* midi, RtMidiApi api) {
        if (midi == nullptr) return;
        const unsigned count = midi->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            std::string name = midi->getPortName(i);
            // Empty when the port went away between the count and the name.
            if (!name.empty() && !IsOwnPort(name)) ports.push_back({api, std::move(name)});
        }
    };
    // `alsa` refers to the member itself, so get() sees an object that AlsaUp has only just made.
    if (AlsaUp()) add(alsa.get(), RtMidiApi::kAlsa);
    if (JackUp()) {
        // Made on demand, since JackUp drops the listing objects when a server is lost and does
        // not replace them.
        if (!jack) jack = MakeQuiet<Midi>(RtMidiApi::kJack, clientName_);
        add(jack.get(), RtMidiApi::kJack);
    }
    return ports;
}

std::vector<RtMidiPortRef> RtMidiSystems::Sources() { return List(alsaSources_, jackSources_); }

std::vector<RtMidiPortRef> RtMidiSystems::Destinations() {
    return List(alsaDestinations_, jackDestinations_);
}
