/*
 * Lists the ports of ALSA and JACK as one sequence and lends out ports of our own for opening
 * them. Sources and Destinations put ALSA first and leave out ports belonging to copies of this
 * program. A port obtained from TakeInput or TakeOutput is returned through GiveBack, which
 * releases a JACK port and keeps a few ALSA ports for the next open. There is no lock in here;
 * LinuxMidiServices calls these methods under its own.
 */
#include "platform/backends/linux/LinuxMidiSystems.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>

#include "platform/backends/alsa/AlsaPorts.h"
#include "platform/backends/jack/JackPorts.h"

namespace traqueta {

namespace {

// Applies to inputs and outputs separately, so up to eight ports can be waiting.
constexpr std::size_t kMaxIdleAlsaPorts = 4;

void QuietJack(const char*) {}
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// Process-wide: both libraries keep one handler each.
void SilenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(QuietJack);
        jack_set_info_function(QuietJack);
        snd_lib_error_set_handler(QuietAlsa);
    });
}

}  // namespace

LinuxMidiSystems::LinuxMidiSystems(std::string clientName)
    : clientName_(std::move(clientName)), alsa_(clientName_), jack_(clientName_) {
    SilenceLibraries();  // before the first call into either library
}

LinuxMidiSystems::~LinuxMidiSystems() = default;

void LinuxMidiSystems::ListAlsa(std::vector<AlsaPort> ports, std::vector<SystemPortRef>& into) {
    // Another copy of the program is a client of the sequencer too: never offer its ports.
    for (auto& port : ports)
        if (!IsProgramPort(port.name)) into.push_back({PortSystem::kAlsa, std::move(port.name)});
}

void LinuxMidiSystems::ListJack(std::vector<SystemPortRef>& ports, unsigned long flags) {
    auto client = jack_.Client();
    // Without a JACK client the list simply gains nothing, and the ALSA entries stay usable.
    if (!client) return;
    for (auto& name : client->PortNames(flags))
        if (!IsProgramPort(name)) ports.push_back({PortSystem::kJack, std::move(name)});
}

std::vector<SystemPortRef> LinuxMidiSystems::Sources() {
    std::vector<SystemPortRef> ports;
    ListAlsa(alsa_.Sources(), ports);
    // The direction is seen from the other program: its output port is what we read from.
    ListJack(ports, JackPortIsOutput);
    return ports;
}

std::vector<SystemPortRef> LinuxMidiSystems::Destinations() {
    std::vector<SystemPortRef> ports;
    ListAlsa(alsa_.Destinations(), ports);
    ListJack(ports, JackPortIsInput);
    return ports;
}

std::shared_ptr<MidiInputPort> LinuxMidiSystems::TakeInput(PortSystem api) {
    if (api == PortSystem::kJack) {
        auto client = jack_.Client();
        // Null tells the caller that JACK cannot be used at the moment.
        return client ? client->TakeInput() : nullptr;
    }
    // A port given back earlier is used again before a new one is made, the latest first.
    if (!idleAlsaInputs_.empty()) {
        auto port = std::move(idleAlsaInputs_.back());
        idleAlsaInputs_.pop_back();
        return port;
    }
    if (!alsa_.Up()) return nullptr;
    return AlsaInputPort::Make(clientName_);
}

std::shared_ptr<MidiOutputPort> LinuxMidiSystems::TakeOutput(PortSystem api) {
    if (api == PortSystem::kJack) {
        auto client = jack_.Client();
        return client ? client->TakeOutput() : nullptr;
    }
    if (!idleAlsaOutputs_.empty()) {
        auto port = std::move(idleAlsaOutputs_.back());
        idleAlsaOutputs_.pop_back();
        return port;
    }
    if (!alsa_.Up()) return nullptr;
    return AlsaOutputPort::Make(clientName_);
}

void LinuxMidiSystems::GiveBack(std::shared_ptr<MidiInputPort> port) {
    // The cast depends on System answering kJack for JackInputPort objects alone.
    if (port->System() == PortSystem::kJack)
        static_cast<JackInputPort&>(*port).Release();
    else if (idleAlsaInputs_.size() < kMaxIdleAlsaPorts)
        idleAlsaInputs_.push_back(std::move(port));
}

void LinuxMidiSystems::GiveBack(std::shared_ptr<MidiOutputPort> port) {
    // An ALSA port that finds the idle list full is let go when this parameter ends.
    if (port->System() == PortSystem::kJack)
        static_cast<JackOutputPort&>(*port).Release();
    else if (idleAlsaOutputs_.size() < kMaxIdleAlsaPorts)
        idleAlsaOutputs_.push_back(std::move(port));
}

bool LinuxMidiSystems::IsProgramPort(std::string_view name) const {
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Without a process id in our name only our own clients can be told.
    std::string_view base = clientName_;
    // The last dash counts, so "my-app-12" gives the base "my-app-". The dash stays in the base.
    const std::size_t dash = base.rfind('-');
    const bool withId = dash != std::string_view::npos && digits(base.substr(dash + 1));
    if (withId) base = base.substr(0, dash + 1);
    // With our name "traqueta-4711", the port "traqueta-9020:out" passes as another copy's. A name
    // shorter than the base compares unequal.
    if (name.substr(0, base.size()) != base) return false;
    std::size_t end = base.size();
    if (withId) {
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        // At least one digit must follow the dash, so "traqueta-x:out" is a stranger's port.
        if (end == base.size()) return false;
    }
    // The client name ends there (JACK may have added "-01" to it).
    return end < name.size() && (name[end] == ':' || name[end] == '-');
}

}  // namespace traqueta
