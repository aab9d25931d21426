// Our end of one connection to another program's MIDI port: an RtMidi object, reused for one
// open device after another (a new JACK client costs ~20 ms, a reconnection well under 1 ms).
//
// The input end delivers to the driver callback from RtMidi's thread: JACK's real-time process
// thread, or RtMidi's ALSA reader thread. Nothing on that path locks, allocates or blocks in
// our code. A busy count and a started flag, both sequentially consistent, close the door:
// either the callback sees the flag down and delivers nothing, or Stop sees the callback inside
// and waits for it to leave, so after Stop returns the callback touches no header and calls
// nobody until the next Start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MmSystem.h"
#include "platform/backends/RtMidiHeaderQueue.h"
#include "platform/backends/RtMidiSystems.h"

class RtMidiIn;
class RtMidiOut;

class RtMidiInputPort {
public:
    // Whom the port calls: the driver callback of the device opened on it.
    struct Binding {
        HMIDIIN handle = nullptr;
        MidiCallbackProc callback = nullptr;
        DWORD_PTR instance = 0;
        void Notify(UINT message, DWORD_PTR param1, DWORD_PTR param2) const {
            if (callback != nullptr)
                callback(reinterpret_cast<HMIDI>(handle), message, instance, param1, param2);
        }
    };

    // `pulse` is the JACK server's (nullptr for ALSA), kept for as long as the port lives.
    RtMidiInputPort(std::unique_ptr<RtMidiIn> midi, RtMidiApi api, unsigned generation,
                    std::shared_ptr<const RtMidiJackPulse> pulse);
    ~RtMidiInputPort();
    RtMidiInputPort(const RtMidiInputPort&) = delete;
    RtMidiInputPort& operator=(const RtMidiInputPort&) = delete;

    RtMidiApi Api() const { return api_; }
    unsigned Generation() const { return generation_; }

    // Connects to the port of that name, found again in the current numbering; false when it
    // is not there. While stopped only.
    bool Connect(const std::string& sourceName, const Binding& binding);
    void Disconnect();

    // Start restarts the clock of the time stamps unless input runs already. Right after
    // Connect it first waits (a few milliseconds) until the connection carries data, so that
    // what a peer sends from now on arrives.
    void Start();
    void Stop();

    // While stopped, the calling thread may take the queued headers back (Pop).
    RtMidiHeaderQueue& Headers() { return headers_; }

    // Milliseconds since Start.
    DWORD Elapsed() const;
    const Binding& Bound() const { return binding_; }

private:
    using Clock = std::chrono::steady_clock;
    static void OnMessage(double deltaTime, std::vector<unsigned char>* message, void* self);
    void Deliver(const unsigned char* bytes, std::size_t size);
    void FillHeaders(const unsigned char* bytes, std::size_t size, UINT message, DWORD stamp);

    const RtMidiApi api_;
    const unsigned generation_;
    const std::shared_ptr<const RtMidiJackPulse> pulse_;
    std::uint64_t connectCycle_ = 0;  // the pulse when the connection was made

    std::atomic<bool> started_{false};
    std::atomic<int> busy_{0};
    // Written only while stopped and idle; the store that raises `started_` publishes them.
    Binding binding_;
    Clock::time_point start_{};
    RtMidiHeaderQueue headers_;

    // Last: destroyed first, so RtMidi's thread is gone before what its callback uses.
    std::unique_ptr<RtMidiIn> midi_;
};

// RtMidi's JACK output copies each message into a ring that JACK's process thread empties once
// per period, and when the ring is full sendMessage waits for room without end: after the
// server died it would wait forever. So the port keeps its own account of what it wrote since
// the ring was last emptied (two cycles of the server's pulse) and waits for room itself, for
// a bounded time.
class RtMidiOutputPort {
public:
    enum class SendResult : std::uint8_t { kSent, kTooLong, kBusy };

    // `pulse` is the JACK server's (nullptr for ALSA).
    RtMidiOutputPort(std::unique_ptr<RtMidiOut> midi, RtMidiApi api, unsigned generation,
                     std::shared_ptr<const RtMidiJackPulse> pulse);
    ~RtMidiOutputPort();
    RtMidiOutputPort(const RtMidiOutputPort&) = delete;
    RtMidiOutputPort& operator=(const RtMidiOutputPort&) = delete;

    RtMidiApi Api() const { return api_; }
    unsigned Generation() const { return generation_; }

    // What is sent from now on arrives: the first send waits (a few milliseconds) until the
    // connection carries data.
    bool Connect(const std::string& destinationName);
    // Sends what is still queued before it lets go (JACK: up to one period).
    void Disconnect();

    // kTooLong: larger than RtMidi's JACK ring can ever take. kBusy: no room came within
    // kRoomWait.
    SendResult Send(const unsigned char* bytes, std::size_t size);
    static std::size_t MaxMessageSize(RtMidiApi api);
    static constexpr std::chrono::milliseconds kRoomWait{200};

private:
    bool HasRoom(std::size_t bytes);
    bool WaitForRoom(std::size_t bytes);

    const RtMidiApi api_;
    const unsigned generation_;
    const std::shared_ptr<const RtMidiJackPulse> pulse_;
    std::uint64_t ringCycle_ = 0;       // the pulse when the account was last cleared
    std::size_t ringUsed_ = 0;          // bytes written into RtMidi's ring since then
    bool stalled_ = false;              // the last wait for room ran out at pulse ringCycle_
    std::uint64_t lastWriteCycle_ = 0;  // the pulse at the last write, if any (wrote_)
    bool wrote_ = false;
    std::uint64_t connectCycle_ = 0;
    bool connectionLive_ = false;  // the graph with our connection has been switched to
    std::unique_ptr<RtMidiOut> midi_;
};
