/*
 * Lists the MIDI ports of other programs on ALSA and JACK, and lends out ports of ours. ALSA
 * listing goes through two long-lived RtMidi objects that AlsaUp creates on first need, while JACK
 * requests go to whatever client jack_ supplies at that moment. Either system may be absent
 * without stopping the other from being listed. Idle ALSA ports wait in two stacks here, filled by
 * GiveBack and emptied by the Take calls; JACK ports are released to their own side instead.
 */
#include "platform/backends/rtmidi/RtMidiSystems.h"

#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>

#include "platform/backends/jack/JackPorts.h"
#include "platform/backends/rtmidi/RtMidiPorts.h"

namespace traqueta {

namespace {

constexpr std::size_t kMaxIdleAlsaPorts = 4;

void QuietJack(const char*) {}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietRtMidi(RtMidiError::Type, const std::string&, void*) {}

// Process-wide: both libraries keep one handler each.
void SilenceLibraries() {
    static std::once_flag once;
    // Runs once per process, however many of these objects are constructed.
    std::call_once(once, [] {
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        snd_lib_error_set_handler(QuietAlsa);
    });
}

// RtMidi reports through the handler instead of throwing once one is set; its constructors
// may still throw.
template <typename Midi>
std::unique_ptr<Midi> MakeQuiet(const std::string& clientName) {
    try {
        // The API is named explicitly, so RtMidi does not go looking for another one that has
        // ports.
        auto midi = std::make_unique<Midi>(RtMidi::LINUX_ALSA, clientName);
        midi->setErrorCallback(QuietRtMidi, nullptr);
        return midi;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

template <typename Midi>
void ListAlsa(Midi* midi, const RtMidiSystems& systems, std::vector<RtMidiPortRef>& ports) {
    if (midi == nullptr) return;
    const unsigned count = midi->getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        std::string name = midi->getPortName(i);
        // Empty when the port went away between the count and the name.
        if (!name.empty() && !systems.IsProgramPort(name))
            ports.push_back({RtMidiApi::kAlsa, std::move(name)});
    }
}

}  // namespace

// jack_ is built from the member, because the parameter has already been moved from; clientName_
// must therefore be declared before jack_.
RtMidiSystems::RtMidiSystems(std::string clientName)
    : clientName_(std::move(clientName)), jack_(clientName_) {
    SilenceLibraries();  // before the first call into either library
}

RtMidiSystems::~RtMidiSystems() = default;

// Probes the sequencer with a plain open before any RtMidi object is constructed. If only one of
// the two objects could be made, the next call retries just the missing one. Once both exist the
// probe is skipped, so true then means that the sequencer was reachable earlier, not that it was
// checked now.
bool RtMidiSystems::AlsaUp() {
    if (alsaSources_ && alsaDestinations_) return true;
    snd_seq_t* probe = nullptr;
    if (snd_seq_open(&probe, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(probe);
    if (!alsaSources_) alsaSources_ = MakeQuiet<RtMidiIn>(clientName_);
    if (!alsaDestinations_) alsaDestinations_ = MakeQuiet<RtMidiOut>(clientName_);
    return alsaSources_ && alsaDestinations_;
}

void RtMidiSystems::ListJack(std::vector<RtMidiPortRef>& ports, unsigned long flags) {
    auto client = jack_.Client();
    if (!client) return;
    // The name is tested before it is moved into the list, since IsProgramPort only views it.
    for (auto& name : client->PortNames(flags))
        if (!IsProgramPort(name)) ports.push_back({RtMidiApi::kJack, std::move(name)});
}

std::vector<RtMidiPortRef> RtMidiSystems::Sources() {
    std::vector<RtMidiPortRef> ports;
    if (AlsaUp()) ListAlsa(alsaSources_.get(), *this, ports);
    ListJack(ports, JackPortIsOutput);
    return ports;
}

std::vector<RtMidiPortRef> RtMidiSystems::Destinations() {
    std::vector<RtMidiPortRef> ports;
    if (AlsaUp()) ListAlsa(alsaDestinations_.get(), *this, ports);
    ListJack(ports, JackPortIsInput);
    return ports;
}

std::shared_ptr<MidiInputPort> RtMidiSystems::TakeInput(RtMidiApi api) {
    if (api == RtMidiApi::kJack) {
        auto client = jack_.Client();
        return client ? client->TakeInput() : nullptr;
    }
    // The port given back last goes out first, and reuse needs no probe of the sequencer.
    if (!idleAlsaInputs_.empty()) {
        auto port = std::move(idleAlsaInputs_.back());
        idleAlsaInputs_.pop_back();
        return port;
    }
    if (!AlsaUp()) return nullptr;
    // Each port gets an RtMidi object of its own, so connecting it leaves the listing object
    // alsaSources_ untouched.
    auto midi = MakeQuiet<RtMidiIn>(clientName_);
    return midi ? std::make_shared<RtMidiInputPort>(std::move(midi)) : nullptr;
}

std::shared_ptr<MidiOutputPort> RtMidiSystems::TakeOutput(RtMidiApi api) {
    if (api == RtMidiApi::kJack) {
        auto client = jack_.Client();
        return client ? client->TakeOutput() : nullptr;
    }
    if (!idleAlsaOutputs_.empty()) {
        auto port = std::move(idleAlsaOutputs_.back());
        idleAlsaOutputs_.pop_back();
        return port;
    }
    if (!AlsaUp()) return nullptr;
    auto midi = MakeQuiet<RtMidiOut>(clientName_);
    return midi ? std::make_shared<RtMidiOutputPort>(std::move(midi)) : nullptr;
}

// The port must not be null, and its Api() decides the cast. When the idle stack is full, an ALSA
// port is simply let go, and is destroyed with its last reference.
void RtMidiSystems::GiveBack(std::shared_ptr<MidiInputPort> port) {
    if (port->Api() == RtMidiApi::kJack)
        static_cast<JackInputPort&>(*port).Release();
    else if (idleAlsaInputs_.size() < kMaxIdleAlsaPorts)
        idleAlsaInputs_.push_back(std::move(port));
}

void RtMidiSystems::GiveBack(std::shared_ptr<MidiOutputPort> port) {
    if (port->Api() == RtMidiApi::kJack)
        static_cast<JackOutputPort&>(*port).Release();
    else if (idleAlsaOutputs_.size() < kMaxIdleAlsaPorts)
        idleAlsaOutputs_.push_back(std::move(port));
}

// With clientName_ "app-120" the base is "app-": "app-77:in" matches because the digits end at the
// colon, and "app-77-01:in" because they end at a dash, but "app-synth:in" has no digits and is
// refused.
bool RtMidiSystems::IsProgramPort(std::string_view name) const {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Without a process id in our name only our own clients can be told.
    std::string_view base = clientName_;
    // Searched from the end, so a base with dashes of its own stays whole: "my-app-120" gives
    // "my-app-".
    const std::size_t dash = base.rfind('-');
    const bool withId = dash != std::string_view::npos && digits(base.substr(dash + 1));
    if (withId) base = base.substr(0, dash + 1);
    if (name.substr(0, base.size()) != base) return false;
    std::size_t end = base.size();
    if (withId) {
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        if (end == base.size()) return false;
    }
    // The client name ends there (JACK may have added "-01" to it).
    return end < name.size() && (name[end] == ':' || name[end] == '-');
}

// Names are compared exactly and the first of several equal ones wins. The number is a position in
// the current list, so look it up right before opening the port.
int RtMidiSystems::FindPort(RtMidi& midi, const std::string& name) {
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        if (midi.getPortName(i) == name) return static_cast<int>(i);
    return -1;
}

}  // namespace traqueta
