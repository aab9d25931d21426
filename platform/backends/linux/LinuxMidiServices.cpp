/*
 * Turns winmm-style MIDI calls into work on ALSA sequencer and JACK ports. A count call takes a
 * port list whose indexes become the device numbers; an open looks up such a number, borrows a
 * port from the PortSystems object, connects it by name and files it under a new handle, which
 * later calls use to find it. Input goes from the port to the caller's callback through an
 * InputBinding. Output passes through a MidiOutputJoin to the port, and long blocks are reported
 * done by OutputCompletions. One mutex guards the lists and sessions, and it is released before
 * callbacks run, since they may call back in.
 */
#include "platform/backends/linux/LinuxMidiServices.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/alsa/AlsaSequencer.h"
#include "platform/backends/linux/LinuxMidiSystems.h"
#include "platform/backends/linux/OutputCompletions.h"
#include "platform/backends/shared/BackendRules.h"
#include "platform/backends/shared/MidiMessages.h"
#include "platform/backends/shared/MidiOutputJoin.h"
#include "platform/backends/shared/MidiPorts.h"

namespace traqueta {
namespace {

using midi_messages::IsChannelStatus;
using midi_messages::ShortMessageLength;

// Capabilities: no registered manufacturer; the product number tells the system.
constexpr WORD kManufacturer = 0xFFFF;
constexpr WORD kProductAlsa = 1;
constexpr WORD kProductJack = 2;
constexpr WORD kProductMapper = 3;
constexpr MMVERSION kDriverVersion = 0x0500;  // 5.0, major in the high byte

// Any system other than ALSA is reported as JACK, so a further PortSystem value would need its own
// case here.
WORD ProductOf(PortSystem api) { return api == PortSystem::kAlsa ? kProductAlsa : kProductJack; }

// One open output. It keeps its own copy of the callback data because MOM_CLOSE is sent after the
// port has been given back.
struct OutSession {
    DWORD_PTR handle = 0;
    MidiCallbackProc callback = nullptr;
    DWORD_PTR instance = 0;
    std::shared_ptr<MidiOutputPort> port;
    // May hold the start of a system-exclusive message between calls, so everything sent on this
    // output has to pass through it to keep its order.
    MidiOutputJoin join;
    // Fed by midiOutShortMsg and read by midiOutReset to know which notes need a Note Off.
    midi_messages::SoundingNotes notes;
    std::uint8_t runningStatus = 0;  // the last channel status sent; 0 for none
};

// There is no default case, so the compiler can warn when a SendResult value is added. kGone
// leaves the switch and shares the final return, which also covers a value outside the enum.
MMRESULT SendResultCode(MidiOutputPort::SendResult result) {
    switch (result) {
        case MidiOutputPort::SendResult::kSent:
            return MMSYSERR_NOERROR;
        case MidiOutputPort::SendResult::kTooLong:
            return MMSYSERR_NOMEM;
        case MidiOutputPort::SendResult::kBusy:
            return MIDIERR_NOTREADY;
        case MidiOutputPort::SendResult::kGone:
            break;
    }
    return MIDIERR_NODEVICE;
}

// Our wording for each result code.
const ErrorTexts kErrorTexts = {
    {{
        "The call succeeded.",                                                     // 0
        "The MIDI system reported an error it did not explain.",                   // 1
        "No MIDI port has this device number; the port list may have changed.",    // 2
        "The MIDI port could not be enabled.",                                     // 3
        "The MIDI port is already in use.",                                        // 4
        "The handle does not belong to an open MIDI port.",                        // 5
        "No MIDI system (ALSA sequencer or JACK server) is available.",            // 6
        "The message does not fit: it is larger than the port can take at once.",  // 7
        "This MIDI port does not offer that function.",                            // 8
        "That number is not a MIDI error code.",                                   // 9
        "A flag passed to the function is not valid.",                             // 10
        "A value or a header passed to the function is not valid.",                // 11
        "The MIDI port is busy with a call from another thread.",                  // 12
        "The name given is not known.",                                            // 13
        "The MIDI setup is damaged.",                                              // 14
        "An entry of the MIDI setup was not found.",                               // 15
        "The MIDI setup could not be read.",                                       // 16
        "The MIDI setup could not be written.",                                    // 17
        "An entry of the MIDI setup could not be deleted.",                        // 18
        "A value of the MIDI setup was not found.",                                // 19
        "The MIDI system did not answer through the callback.",                    // 20
        "More data is waiting.",                                                   // 21
    }},
    {{
        "The header has not been prepared for this port.",                   // 64
        "Headers are still queued with the port; reset it first.",           // 65
        "There is no MIDI setup for the mapper to follow.",                  // 66
        "The MIDI port is busy; try again.",                                 // 67
        "The MIDI port is not there any more, or there is no port to use.",  // 68
        "The MIDI setup is not valid.",                                      // 69
        "The port was opened in a way that does not allow this call.",       // 70
        "The message was kept by the MIDI system and goes no further.",      // 71
    }},
};

}  // namespace

// Everything the service shares between its calls. The order of the members matters, because they
// are destroyed from the last to the first: the completion thread, then the sessions, then the
// systems.
struct LinuxMidiServices::State {
    explicit State(std::unique_ptr<PortSystems> over) : systems(std::move(over)) {}

    // Not recursive: a callback run while it is held could not call any method that locks it.
    // Methods therefore copy what they need, unlock, and then notify.
    std::mutex mu;
    // First, so it goes last: the sessions let go of its ends before it.
    std::unique_ptr<PortSystems> systems;
    // The port lists of the last count calls: device n is entry n.
    std::optional<std::vector<SystemPortRef>> inputs;
    // No value means that no list has been taken yet, which differs from an empty list: that one
    // is a valid answer of no ports and is not asked for again.
    std::optional<std::vector<SystemPortRef>> outputs;

    // The key is the number inside the HMIDIIN. The port carries its callback data itself (Bound),
    // so inputs need no session record of their own.
    std::map<DWORD_PTR, std::shared_ptr<MidiInputPort>> inSessions;
    // Shared, because midiOutClose and midiOutReset go on using a session after letting go of the
    // mutex, when a callback may already have closed it.
    std::map<DWORD_PTR, std::shared_ptr<OutSession>> outSessions;
    // Inputs and outputs draw from the same source of numbers, while each kind is looked up in its
    // own map.
    HandleNumbers handles;

    // Last, so its thread is stopped before the sessions go.
    OutputCompletions done;

    // ---- with `mu` held

    const std::vector<SystemPortRef>& Inputs() {
        // Without an earlier count call the list is taken on first use and then kept, so a device
        // number means the same port until midiInGetNumDevs replaces the list. The returned
        // reference is good only until then, and only under the mutex.
        if (!inputs) inputs = systems->Sources();
        return *inputs;
    }
    const std::vector<SystemPortRef>& Outputs() {
        if (!outputs) outputs = systems->Destinations();
        return *outputs;
    }

    // The plain pointer lasts as long as the map entry, so it must not be used once the mutex is
    // released. Null stands for an unknown or closed handle.
    MidiInputPort* FindInput(HMIDIIN handle) {
        auto it = inSessions.find(reinterpret_cast<DWORD_PTR>(handle));
        return it == inSessions.end() ? nullptr : it->second.get();
    }
    std::shared_ptr<OutSession> FindOutput(HMIDIOUT handle) {
        auto it = outSessions.find(reinterpret_cast<DWORD_PTR>(handle));
        return it == outSessions.end() ? nullptr : it->second;
    }

    // The function returned refers to the session without owning it, so it must be used up while
    // the caller still holds the session. It checks for a lost port before each send, so a
    // vanished port answers MIDIERR_NODEVICE without a send being tried.
    static MidiOutputJoin::Send Sender(OutSession& session) {
        return [&session](const std::uint8_t* bytes, std::size_t size) {
            if (session.port->Lost()) return MIDIERR_NODEVICE;
            return SendResultCode(session.port->Send(bytes, size));
        };
    }
};

// Process 4711 with the default name becomes "traqueta-4711". LinuxMidiSystems relies on this dash
// and number at the end to recognise the ports of other running copies.
LinuxMidiServices::LinuxMidiServices(const std::string& clientName)
    : LinuxMidiServices(
          std::make_unique<LinuxMidiSystems>(clientName + "-" + std::to_string(getpid()))) {}

LinuxMidiServices::LinuxMidiServices(std::unique_ptr<PortSystems> systems)
    : state_(std::make_unique<State>(std::move(systems))) {}

// Sends no MIM_CLOSE or MOM_CLOSE and takes no lock, so no other call may still be running on this
// object.
LinuxMidiServices::~LinuxMidiServices() {
    // Inputs first: no callback may reach a component's control block from here on.
    for (auto& [handle, port] : state_->inSessions) port->Stop();
}

const std::string& LinuxMidiServices::ClientName() const { return state_->systems->ClientName(); }

const char* LinuxMidiServices::SilentSystem() { return state_->systems->Silent(); }

// ---- input

UINT LinuxMidiServices::midiInGetNumDevs() {
    std::lock_guard lock(state_->mu);
    // Replaces the list, so numbers from an earlier count may now mean other ports. Open inputs
    // are not affected: they hold their port, not its number.
    state_->inputs = state_->systems->Sources();
    return static_cast<UINT>(state_->inputs->size());
}

// The device number is checked before the record, so a bad number is reported even when the
// pointer is null as well.
MMRESULT LinuxMidiServices::midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) {
    std::lock_guard lock(state_->mu);
    const auto& ports = state_->Inputs();
    if (uDeviceID >= ports.size()) return MMSYSERR_BADDEVICEID;
    // A larger size is accepted, but no more than one MIDIINCAPSW is written.
    if (pmic == nullptr || cbmic < sizeof(MIDIINCAPSW)) return MMSYSERR_INVALPARAM;
    *pmic = MIDIINCAPSW{};
    pmic->wMid = kManufacturer;
    pmic->wPid = ProductOf(ports[uDeviceID].api);
    pmic->vDriverVersion = kDriverVersion;
    // MAXPNAMELEN is 32 and counts the terminator, which leaves 31 characters for the shortened
    // name.
    Utf8ToWide(ShortName(ports[uDeviceID].name), pmic->szPname, MAXPNAMELEN);
    return MMSYSERR_NOERROR;
}

// Needs no lock: the texts are constant and no session is involved.
MMRESULT LinuxMidiServices::midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return CopyErrorText(kErrorTexts, mmrError, pszText, cchText);
}

MMRESULT LinuxMidiServices::midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                       DWORD_PTR dwInstance, DWORD fdwOpen) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    const auto& ports = s.Inputs();
    // Inputs have no mapper, so only a number within the list is accepted.
    if (uDeviceID >= ports.size()) return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = CheckOpenArguments(phmi, dwCallback, fdwOpen)) return r;
    // Connect goes by this name and not by the number, so a port that moved within the system's
    // list since the count is still found.
    const SystemPortRef source = ports[uDeviceID];
    auto port = s.systems->TakeInput(source.api);
    if (!port) return MMSYSERR_BADDEVICEID;
    const DWORD_PTR handle = s.handles.Next();
    // The handle is chosen before connecting because the port needs the complete binding: input
    // may reach the callback from another thread.
    const InputBinding binding{reinterpret_cast<HMIDIIN>(handle),
                               reinterpret_cast<MidiCallbackProc>(dwCallback), dwInstance};
    if (MMRESULT r = port->Connect(source.name, binding)) {
        // A failed open returns the port for reuse and leaves both the session map and the
        // caller's handle variable untouched.
        s.systems->GiveBack(std::move(port));
        return r;
    }
    s.inSessions.emplace(handle, std::move(port));
    *phmi = binding.handle;
    lock.unlock();
    // The session is filed and the handle written by now, so the callback can already use it. The
    // mutex is free for the same reason.
    binding.Notify(MIM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiInClose(HMIDIIN hmi) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    auto it = s.inSessions.find(reinterpret_cast<DWORD_PTR>(hmi));
    if (it == s.inSessions.end()) return MMSYSERR_INVALHANDLE;
    MidiInputPort& port = *it->second;
    // Stopping comes before the header check, so that arriving input does not change the queue
    // between the check and the close.
    port.Stop();
    // As on the platform: the headers must be taken back (reset) first. Input stays stopped.
    if (!port.HoldsNoHeader()) return MIDIERR_STILLPLAYING;
    // Takes over ownership before the map entry goes; the port must outlive the entry for the
    // notification below.
    std::shared_ptr<MidiInputPort> closed = std::move(it->second);
    // From here on the handle is unknown, so a callback that closes it a second time gets
    // MMSYSERR_INVALHANDLE.
    s.inSessions.erase(it);
    closed->Disconnect();
    lock.unlock();
    closed->Bound().Notify(MIM_CLOSE, 0, 0);
    // The port goes back only after MIM_CLOSE, so no other open can take it while its old binding
    // is still being used. The lock is needed again because the systems object is shared.
    lock.lock();
    s.systems->GiveBack(std::move(closed));
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    if (state_->FindInput(hmi) == nullptr) return MMSYSERR_INVALHANDLE;
    // The handle is only checked for being open. The header does not record which input it was
    // prepared for.
    return PrepareHeader(pmh, cbmh);
}

MMRESULT LinuxMidiServices::midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    if (state_->FindInput(hmi) == nullptr) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pmh, cbmh);
}

MMRESULT LinuxMidiServices::midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    MidiInputPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = CheckQueueable(pmh, cbmh)) return r;
    // Marked before it is pushed: once in the queue, the header can be filled and returned by the
    // input thread, and marking it afterwards would overwrite its finished state.
    MarkQueued(pmh);
    port->Headers().Push(pmh);
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiInStart(HMIDIIN hmi) {
    std::lock_guard lock(state_->mu);
    MidiInputPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    port->Start();
    return MMSYSERR_NOERROR;
}

// As on the platform, the header that holds the start of a block in progress goes back (here
// as a damaged block, since the stop cut it); the empty ones stay queued.
MMRESULT LinuxMidiServices::midiInStop(HMIDIIN hmi) {
    std::unique_lock lock(state_->mu);
    MidiInputPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    port->Stop();
    // Taken after Stop, when no further input adds to the unfinished block.
    const auto leftover = port->TakeLeftover();
    const DWORD stamp = port->Elapsed();
    // A copy, together with the stamp, because the callback may close this input and the port
    // pointer may then no longer be valid.
    const InputBinding target = port->Bound();
    // Without the lock: a callback may call us back.
    lock.unlock();
    MidiWireInput::Deliver(leftover, target, stamp);
    return MMSYSERR_NOERROR;
}

// Stops like midiInStop, but also empties the header queue. This is what lets a following
// midiInClose succeed.
MMRESULT LinuxMidiServices::midiInReset(HMIDIIN hmi) {
    std::unique_lock lock(state_->mu);
    MidiInputPort* port = state_->FindInput(hmi);
    if (port == nullptr) return MMSYSERR_INVALHANDLE;
    port->Stop();
    const auto leftover = port->TakeLeftover();
    std::vector<PMidiHdr> returned;
    // The queue is emptied into a list before any callback runs. If headers were returned one by
    // one as they were popped, a callback that queues each one again would keep this loop going
    // forever.
    while (PMidiHdr header = port->Headers().Pop()) {
        // A length of zero tells the receiver that this header comes back unused and holds no
        // input.
        header->dwBytesRecorded = 0;
        MarkReturned(header);
        returned.push_back(header);
    }
    // One stamp serves the leftover block and all the returned headers, as they end at the same
    // moment.
    const DWORD stamp = port->Elapsed();
    const InputBinding target = port->Bound();
    // Without the lock: a callback may call us back (hand a header back, even close).
    lock.unlock();
    MidiWireInput::Deliver(leftover, target, stamp);
    for (PMidiHdr header : returned)
        target.Notify(MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header), stamp);
    return MMSYSERR_NOERROR;
}

// ---- output

UINT LinuxMidiServices::midiOutGetNumDevs() {
    std::lock_guard lock(state_->mu);
    // The mapper is not counted: with no ports the answer is 0, although midiOutGetDevCapsW still
    // describes the mapper.
    state_->outputs = state_->systems->Destinations();
    return static_cast<UINT>(state_->outputs->size());
}

MMRESULT LinuxMidiServices::midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc,
                                               UINT cbmoc) {
    std::lock_guard lock(state_->mu);
    // Tested apart from the range check, because MIDI_MAPPER is the highest possible number and
    // would always fail it.
    const bool mapper = IsMapperId(uDeviceID);
    const auto& ports = state_->Outputs();
    if (!mapper && uDeviceID >= ports.size()) return MMSYSERR_BADDEVICEID;
    if (pmoc == nullptr || cbmoc < sizeof(MIDIOUTCAPSW)) return MMSYSERR_INVALPARAM;
    *pmoc = MIDIOUTCAPSW{};
    pmoc->wMid = kManufacturer;
    pmoc->vDriverVersion = kDriverVersion;
    // One bit for each of the 16 channels. The fields not set here stay zero, among them
    // dwSupport, which matches the volume and patch calls answering MMSYSERR_NOTSUPPORTED.
    pmoc->wChannelMask = 0xFFFF;
    if (mapper) {
        pmoc->wPid = kProductMapper;
        pmoc->wTechnology = MOD_MAPPER;
        Utf8ToWide(kMapperName, pmoc->szPname, MAXPNAMELEN);
    } else {
        pmoc->wPid = ProductOf(ports[uDeviceID].api);
        pmoc->wTechnology = MOD_MIDIPORT;
        Utf8ToWide(ShortName(ports[uDeviceID].name), pmoc->szPname, MAXPNAMELEN);
    }
    return MMSYSERR_NOERROR;
}

// Uses the same list as the capabilities call, so number and name belong together. On a bad number
// the caller's string keeps its old content.
MMRESULT LinuxMidiServices::midiInGetFullName(UINT_PTR uDeviceID, std::string& name) {
    std::lock_guard lock(state_->mu);
    const auto& ports = state_->Inputs();
    if (uDeviceID >= ports.size()) return MMSYSERR_BADDEVICEID;
    name = ports[uDeviceID].name;
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiOutGetFullName(UINT_PTR uDeviceID, std::string& name) {
    std::lock_guard lock(state_->mu);
    const auto& ports = state_->Outputs();
    // The mapper has a name even when there is no output at all, as in midiOutGetDevCapsW.
    if (IsMapperId(uDeviceID)) {
        name = kMapperName;
    } else if (uDeviceID < ports.size()) {
        name = ports[uDeviceID].name;
    } else {
        return MMSYSERR_BADDEVICEID;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return CopyErrorText(kErrorTexts, mmrError, pszText, cchText);
}

MMRESULT LinuxMidiServices::midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                                        DWORD_PTR dwInstance, DWORD fdwOpen) {
    State& s = *state_;
    std::unique_lock lock(s.mu);
    SystemPortRef destination;
    if (IsMapperId(uDeviceID)) {
        // The mapper follows the ports as they are now, not the last count.
        auto now = s.systems->Destinations();
        // Comes before the argument check, so a mapper open without any port reports this even if
        // the arguments are bad too.
        if (now.empty()) return MIDIERR_NODEVICE;
        // LinuxMidiSystems lists ALSA ports first, so a JACK port is chosen here only when ALSA
        // offers none.
        destination = now.front();
    } else {
        const auto& ports = s.Outputs();
        if (uDeviceID >= ports.size()) return MMSYSERR_BADDEVICEID;
        destination = ports[uDeviceID];
    }
    if (MMRESULT r = CheckOpenArguments(phmo, dwCallback, fdwOpen)) return r;
    auto port = s.systems->TakeOutput(destination.api);
    // The port's whole system is unavailable now, so its device number no longer leads anywhere.
    if (!port) return MMSYSERR_BADDEVICEID;
    if (MMRESULT r = port->Connect(destination.name)) {
        s.systems->GiveBack(std::move(port));
        return r;
    }
    auto session = std::make_shared<OutSession>();
    session->handle = s.handles.Next();
    session->callback = reinterpret_cast<MidiCallbackProc>(dwCallback);
    session->instance = dwInstance;
    session->port = std::move(port);
    // Filed before MOM_OPEN is sent, so that the callback can already send on the new handle.
    s.outSessions.emplace(session->handle, session);
    *phmo = reinterpret_cast<HMIDIOUT>(session->handle);
    lock.unlock();
    Notify(session->callback, session->handle, MOM_OPEN, session->instance);
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiOutClose(HMIDIOUT hmo) {
    State& s = *state_;
    // This copy keeps the session alive through the whole close, after the map has let go of it.
    std::shared_ptr<OutSession> session;
    {
        std::lock_guard lock(s.mu);
        session = s.FindOutput(hmo);
        if (!session) return MMSYSERR_INVALHANDLE;
        // Removed first, so calls made from the callbacks below no longer find the output and
        // cannot queue new blocks on it.
        s.outSessions.erase(session->handle);
    }
    // Blocks already went out (or into the join) when they were sent; the ones whose MOM_DONE
    // is still to come are handed back here instead of refusing the close.
    for (const auto& block : s.done.Withdraw(session.get())) OutputCompletions::Complete(block);
    {
        // Locked a second time, since the callbacks above had to run without it. The flush must
        // come before Disconnect, while there is still a port to send to.
        std::lock_guard lock(s.mu);
        // A message still being joined goes out as it stands: it was handed over.
        static_cast<void>(session->join.Flush(State::Sender(*session)));
        session->port->Disconnect();
        s.systems->GiveBack(std::move(session->port));
    }
    // The port pointer has been moved out of the session by now; only the plain callback fields
    // may be read here.
    Notify(session->callback, session->handle, MOM_CLOSE, session->instance);
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    std::lock_guard lock(state_->mu);
    auto session = state_->FindOutput(hmo);
    if (!session) return MMSYSERR_INVALHANDLE;
    // The status is in the lowest byte: 0x00403C90 gives 90 3C 40, a Note On for key 60 with
    // velocity 64.
    std::uint8_t bytes[3] = {static_cast<std::uint8_t>(dwMsg),
                             static_cast<std::uint8_t>(dwMsg >> 8),
                             static_cast<std::uint8_t>(dwMsg >> 16)};
    if (bytes[0] < 0x80) {
        // A data byte first: running status, as the platform allows a caller. (Input never
        // hands over such a message: it delivers statusless bytes as a damaged block.)
        if (session->runningStatus == 0) return MMSYSERR_INVALPARAM;
        // The data bytes move up from the back, so that neither is overwritten before it is
        // copied. With 0x90 stored, 0x0000403C arrives as 3C 40 00 and becomes 90 3C 40.
        bytes[2] = bytes[1];
        bytes[1] = bytes[0];
        bytes[0] = session->runningStatus;
    }
    const unsigned size = ShortMessageLength(bytes[0]);
    if (size == 0) return MMSYSERR_INVALPARAM;  // 0xF0: a block goes through midiOutLongMsg
    // A failed send returns before the two updates below, so a Note On that never went out is not
    // tracked, nor does its status become the running one.
    if (MMRESULT r = session->join.Short(bytes, size, State::Sender(*session))) return r;
    session->notes.Track(bytes, size);
    // After 0x90, a clock byte 0xF8 leaves 0x90 in force and a following data pair still works;
    // after 0xF2 the same pair is refused.
    if (IsChannelStatus(bytes[0]))
        session->runningStatus = bytes[0];
    else if (bytes[0] < 0xF8)
        session->runningStatus = 0;  // system common ends running status, real time does not
    return MMSYSERR_NOERROR;
}

MMRESULT LinuxMidiServices::midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    if (!state_->FindOutput(hmo)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(pmh, cbmh);
}

MMRESULT LinuxMidiServices::midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    std::lock_guard lock(state_->mu);
    if (!state_->FindOutput(hmo)) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(pmh, cbmh);
}

// The block's bytes go out unchanged; the pieces of one system-exclusive message are joined
// first (MidiOutputJoin). Either way the block is copied before the call returns; its MOM_DONE
// follows from the completion thread once the port has handed all of it over.
MMRESULT LinuxMidiServices::midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    State& s = *state_;
    std::lock_guard lock(s.mu);
    auto session = s.FindOutput(hmo);
    if (!session) return MMSYSERR_INVALHANDLE;
    if (MMRESULT r = CheckQueueable(pmh, cbmh)) return r;
    // Asked here as well as in the sender, because the join may keep a piece without sending
    // anything, and the loss would then go unnoticed.
    if (session->port->Lost()) return MIDIERR_NODEVICE;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pmh->lpData);
    // On failure the header has not been marked as queued, so it stays with the caller and no
    // MOM_DONE follows.
    if (MMRESULT r = session->join.Block(bytes, pmh->dwBufferLength,
                                         session->port->MaxMessageSize(), State::Sender(*session)))
        return r;
    // The next short message has to bring its own status byte, since the block may have ended in
    // any state.
    session->runningStatus = 0;
    // Must come before Post: the completion thread may finish the block at once, and a later mark
    // would make a returned header look queued.
    MarkQueued(pmh);
    // Queued is read after the block went in, so the point to wait for includes it. The session
    // and port are passed as plain pointers; midiOutClose keeps them valid by withdrawing these
    // entries before it gives the port back.
    s.done.Post({session.get(), session->callback, session->handle, session->instance, pmh,
                 session->port.get(), session->port->Queued()});
    return MMSYSERR_NOERROR;
}

// Silences the output as the platform's reset does: a Note Off for every note still on, then
// Sustain Off and All Notes Off on every channel, for what other senders left sounding. A
// message still being joined goes out first, as it stands.
MMRESULT LinuxMidiServices::midiOutReset(HMIDIOUT hmo) {
    State& s = *state_;
    std::shared_ptr<OutSession> session;
    {
        std::lock_guard lock(s.mu);
        session = s.FindOutput(hmo);
        if (!session) return MMSYSERR_INVALHANDLE;
        MMRESULT result = MMSYSERR_NOERROR;
        const auto sender = State::Sender(*session);
        // The first failure sticks: later calls send nothing, and that first code is what the
        // caller gets.
        auto send = [&](std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
            const std::uint8_t bytes[3] = {status, data1, data2};
            if (result == MMSYSERR_NOERROR) result = session->join.Short(bytes, 3, sender);
        };
        session->notes.ForEach([&](std::uint8_t channel, std::uint8_t key) {
            // Key 60 still on in channel 2 gives 82 3C 00.
            send(static_cast<std::uint8_t>(0x80 | channel), key, 0);
        });
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            // The pedal is released before All Notes Off, as a held pedal may keep notes sounding.
            // Channel 9 gets B9 40 00 and then B9 7B 00.
            send(static_cast<std::uint8_t>(0xB0 | channel), 64, 0);
            send(static_cast<std::uint8_t>(0xB0 | channel), 123, 0);
        }
        // The messages above went straight to the join, past the bookkeeping in midiOutShortMsg,
        // so notes and running status are cleared by hand. The notes wait until ForEach has
        // finished walking them.
        session->notes.Clear();
        session->runningStatus = 0;
        if (result != MMSYSERR_NOERROR) return result;
    }
    // Done without the mutex, because each MOM_DONE may call back in. The local session pointer
    // keeps the output's record alive even if a callback closes it.
    for (const auto& block : s.done.Withdraw(session.get())) OutputCompletions::Complete(block);
    return MMSYSERR_NOERROR;
}

// No volume, patch caching or driver-specific messages on the sequencer or JACK.
MMRESULT LinuxMidiServices::midiOutGetVolume(HMIDIOUT, LPDWORD) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT LinuxMidiServices::midiOutSetVolume(HMIDIOUT, DWORD) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT LinuxMidiServices::midiOutCachePatches(HMIDIOUT, UINT, LPWORD, UINT) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT LinuxMidiServices::midiOutCacheDrumPatches(HMIDIOUT, UINT, LPWORD, UINT) {
    return MMSYSERR_NOTSUPPORTED;
}
MMRESULT LinuxMidiServices::midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) {
    return MMSYSERR_NOTSUPPORTED;
}

// ---- error texts

const char* LinuxMidiServices::ErrorText(MMRESULT code) { return ErrorTextOf(kErrorTexts, code); }

}  // namespace traqueta
