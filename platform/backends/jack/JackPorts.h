// Our JACK ends, spoken to directly through libjack: RtMidi's JACK reader joins every event into
// a pending system-exclusive block until one ends in F7, with no bound and allocating on JACK's
// real-time thread, and its writer's ring takes no message over 16,379 bytes. Each port lives in
// a JackMidiClient slot for the client's whole life; an open device takes one and gives it back.
#pragma once

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/backends/jack/JackMidiClient.h"
#include "platform/backends/jack/SpscRecordRing.h"
#include "platform/backends/shared/MidiPorts.h"

namespace traqueta {

// Frames since a start, on the server's 32-bit frame clock (which wraps every 24.8 hours at
// 48 kHz): counted on from each period's first frame to the next, a small step every time.
class JackFrameCount {
public:
    void Start(jack_nframes_t now) {
        since_ = 0;
        last_ = now;
        fresh_ = true;
    }
    // Frames from the start to `frame`, which lies less than 2^31 frames after the last one.
    // The clock's reading at Start is an estimate between periods, and the first period read
    // after it may begin earlier: the count then starts with that period, so that its events
    // keep their distances instead of all landing on the start.
    std::int64_t Advance(jack_nframes_t frame) {
        const std::int64_t step = static_cast<std::int32_t>(frame - last_);
        since_ = fresh_ ? std::max<std::int64_t>(step, 0) : since_ + step;
        fresh_ = false;
        last_ = frame;
        return since_;
    }

private:
    std::int64_t since_ = 0;
    jack_nframes_t last_ = 0;
    bool fresh_ = true;
};

class JackInputPort final : public MidiInputPort {
public:
    JackInputPort(JackMidiClient& client, std::string shortName);
    ~JackInputPort() override;

    PortSystem System() const override { return PortSystem::kJack; }
    bool Lost() const override { return client_.Gone(); }
    MMRESULT Connect(const std::string& source, const InputBinding& binding) override;
    void Disconnect() override;

    // Main thread: in use by an open device.
    bool Taken() const { return taken_; }
    void Take() { taken_ = true; }
    void Release() { taken_ = false; }

    // Process thread: the period's events, each as it came and stamped with its own frame.
    void Read(jack_nframes_t frames, const JackCycle& cycle);

private:
    void AwaitConnection() override;
    void ClockStarted() override;

    JackMidiClient& client_;
    JackMidiClient::PortSlot slot_;
    // Main thread.
    std::string source_;
    bool awaitConnection_ = false;
    bool taken_ = false;
    // Started while stopped (published by Start), then the process thread's, every period.
    JackFrameCount frames_;
};

// What is sent goes into a ring of whole messages that the process thread empties into the
// port's buffer, each message as one event; one that does not fit this period's buffer any more
// waits for the next. The ring holds several of the largest events; a message larger than the
// largest event an empty buffer takes (32,720 bytes measured on jackd2 1.9.21) is refused as
// too long, and MidiOutputJoin sends such a message in pieces of that size instead.
class JackOutputPort final : public MidiOutputPort {
public:
    static constexpr std::size_t kRingBytes = 1 << 17;
    static constexpr std::chrono::milliseconds kRoomWait{200};

    JackOutputPort(JackMidiClient& client, std::string shortName);
    ~JackOutputPort() override;

    PortSystem System() const override { return PortSystem::kJack; }
    bool Lost() const override { return client_.Gone(); }
    MMRESULT Connect(const std::string& destination) override;
    void Disconnect() override;
    SendResult Send(const std::uint8_t* bytes, std::size_t size) override;
    std::size_t MaxMessageSize() override;
    std::uint64_t Queued() const override { return queued_.load(std::memory_order_relaxed); }
    std::uint64_t HandedOver() const override { return written_.load(std::memory_order_acquire); }

    // Main thread.
    bool Taken() const { return taken_; }
    // A port whose ring still holds messages of its last user is not handed out again.
    bool Reusable() const { return ring_.Drained() && !discard_.load(); }
    void Take() { taken_ = true; }
    void Release() { taken_ = false; }

    // Process thread: clears the port's buffer and fills it from the ring.
    void Write(jack_nframes_t frames);

private:
    // Waits, bounded, until the graph the server runs has our connection.
    void AwaitConnection();
    bool WaitForRoom(std::size_t size);

    JackMidiClient& client_;
    JackMidiClient::PortSlot slot_;
    SpscRecordRing ring_{kRingBytes};
    // Set by the main thread when it lets go of undelivered messages; the process thread
    // throws them away and lowers it.
    std::atomic<bool> discard_{false};
    // Messages pushed into the ring (main thread) and written into a period's buffer or
    // thrown away with a discard (process thread).
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> written_{0};
    // Main thread.
    std::string destination_;
    bool connectionLive_ = false;
    bool stalled_ = false;  // the last wait for room ran out at pulse stallCycle_
    std::uint64_t stallCycle_ = 0;
    bool taken_ = false;
};

}  // namespace traqueta
