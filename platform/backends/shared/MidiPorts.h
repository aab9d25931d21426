// Our end of one connection to another program's MIDI port, whatever carries it: the ALSA
// sequencer (AlsaPorts) or JACK (JackPorts). The device services hold
// each open device by one of these and reuse them from one open device to the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/MmSystem.h"
#include "platform/backends/shared/InputHeaderQueue.h"
#include "platform/backends/shared/MidiWireInput.h"

namespace traqueta {

enum class PortSystem : std::uint8_t { kAlsa, kJack };

// The input end delivers to the driver callback from the system's thread (JACK's real-time
// process thread, or our ALSA reader thread), through the MIDI rules of MidiWireInput. A busy
// count and a started flag, both sequentially consistent, close the door: either the reader
// sees the flag down and delivers nothing, or Stop sees it inside and waits for it to leave,
// so after Stop returns the reader touches no header and calls nobody until the next Start.
class MidiInputPort {
public:
    MidiInputPort(const MidiInputPort&) = delete;
    MidiInputPort& operator=(const MidiInputPort&) = delete;
    virtual ~MidiInputPort() = default;

    virtual PortSystem System() const = 0;
    // The system went away under it (a JACK server that stopped): nothing arrives any more and
    // there is nothing to let go of.
    virtual bool Lost() const = 0;
    // Connects to the source of that name, while stopped: MMSYSERR_NOERROR,
    // MMSYSERR_BADDEVICEID when it is not there, MIDIERR_NOTREADY when the server did not
    // answer in time.
    virtual MMRESULT Connect(const std::string& source, const InputBinding& binding) = 0;
    // Lets go of the source without waiting on a server. While stopped.
    virtual void Disconnect() = 0;

    // Restarts the clock of the time stamps unless input runs already. After a new connection
    // it first waits (bounded, a few milliseconds) until the connection carries data.
    void Start();
    void Stop();
    // Once stopped: what a block in progress left (to be delivered by the caller, who may not
    // hold a lock a callback could need).
    MidiWireInput::Leftover TakeLeftover() { return wire_.TakeLeftover(); }
    // No header queued with the port or held back by it.
    bool HoldsNoHeader() const { return headers_.Empty() && !wire_.HoldsHeader(); }

    // While stopped, the calling thread may take the queued headers back (Pop).
    InputHeaderQueue& Headers() { return headers_; }
    // Milliseconds since Start, and never less than the last stamp StampAt gave.
    DWORD Elapsed() const;
    const InputBinding& Bound() const { return binding_; }

protected:
    MidiInputPort() = default;
    // While stopped: whom to deliver to, with the rules' state started afresh.
    void Bind(const InputBinding& binding);
    // Waits until a new connection carries data; nothing to wait for by default.
    virtual void AwaitConnection() {}
    // Called by Start, while stopped, as the clock of the time stamps restarts: a port whose
    // system times events on a clock of its own notes where that clock stands now.
    virtual void ClockStarted() {}
    // The reader's side: the stamp of a message the system timed `sinceStart` after Start, in
    // whole milliseconds rounded down (as Elapsed), and never less than the stamp before it: a
    // system's clock may be corrected a little between one read and the next.
    DWORD StampAt(std::chrono::microseconds sinceStart);

    // The reader's side: Enter before delivering (false: input is stopped, deliver nothing),
    // Receive each event, Leave after.
    bool Enter();
    void Receive(const std::uint8_t* bytes, std::size_t size, DWORD stamp) {
        wire_.Event(bytes, size, stamp);
    }
    void Leave() { busy_.fetch_sub(1); }
    // Milliseconds from Start to `t`, a moment the system stamped on an event; none when `t`
    // comes before the start.
    std::optional<DWORD> ElapsedAt(std::chrono::steady_clock::time_point t) const;
    // The system dropped events without saying how many (the ALSA sequencer, when a reader
    // falls behind): a block in progress has a hole, so it goes back damaged, and the loss is
    // reported as kMimDataLost with no byte count.
    void ReceiveGap(DWORD stamp);

private:
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> started_{false};
    std::atomic<int> busy_{0};
    // Written only while stopped and idle; the store that raises `started_` publishes them.
    InputBinding binding_;
    Clock::time_point start_{};
    // The reader's last stamp in milliseconds, unwrapped; Elapsed reads it on other threads.
    std::atomic<std::int64_t> lastStamp_{0};
    InputHeaderQueue headers_;
    MidiWireInput wire_{headers_};
};

class MidiOutputPort {
public:
    enum class SendResult : std::uint8_t {
        kSent,
        kTooLong,  // more than MaxMessageSize
        kBusy,     // no room came within the bounded wait
        kGone,     // the system went away
    };

    MidiOutputPort(const MidiOutputPort&) = delete;
    MidiOutputPort& operator=(const MidiOutputPort&) = delete;
    virtual ~MidiOutputPort() = default;

    virtual PortSystem System() const = 0;
    virtual bool Lost() const = 0;
    // Connects to the destination of that name: as for MidiInputPort::Connect. What is sent
    // from then on arrives (the first send waits, bounded, until the connection carries data).
    virtual MMRESULT Connect(const std::string& destination) = 0;
    // Sends what is still queued (waiting a bounded time), then lets go without waiting on a
    // server.
    virtual void Disconnect() = 0;
    // One message as one event, bytes as they are. Never waits without a bound.
    virtual SendResult Send(const std::uint8_t* bytes, std::size_t size) = 0;
    // The largest message that goes out as one event.
    virtual std::size_t MaxMessageSize() = 0;
    // Messages Send has queued so far (main thread), and how many of them the system has taken
    // from us (any thread): they differ only where Send queues a message for a thread that
    // hands it over later (JACK's process thread); where Send hands each one over before it
    // returns, both stay 0.
    virtual std::uint64_t Queued() const { return 0; }
    virtual std::uint64_t HandedOver() const { return Queued(); }

protected:
    MidiOutputPort() = default;
};

}  // namespace traqueta
