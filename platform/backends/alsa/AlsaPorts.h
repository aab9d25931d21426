// Our ALSA sequencer ends: each is a sequencer client of its own with one port ("in" or
// "out"), reused for one open device after another (LinuxMidiSystems keeps the idle ones).
//
// Input: the client's input pool is raised to the most the sequencer allows (2,000 events;
// 200 by default), and a reader thread of ours (real-time where the system allows it, so it
// is woken at once) takes every event as it comes, also while
// stopped (what arrives then is dropped, so nothing sent before a start is delivered after
// it). The subscription stamps each event with the real time of a queue of ours, and that
// stamp, not the moment of reading, is the message's time since midiInStart. Events are turned
// back into bytes without running status and go through the MIDI rules of MidiWireInput; a
// system-exclusive message comes in chunks, which the rules join. Only events from the source
// the device was opened on are taken. When the reader falls behind all the same and the pool
// fills, the sequencer drops what does not fit, then empties the client's whole queue and says
// only that it did (measured: of 10,000 events into a reader held up 300 us each, 195 arrived):
// that is reported as a loss of unknown size (kMimDataLost with no byte count: the count of
// losses is a lower bound from then on), and a block in progress goes back damaged. The reader
// neither locks nor allocates.
//
// The sequencer ends a subscription when its source goes away, and does not make it again
// when a port of that name comes back. The reader follows the sequencer's announcements: a
// port that appears under the source's whole name (numbers included: the same program's port,
// back quicker than the window polls the list) is subscribed to again at once; one that came
// back while input was stopped, at the next start.
//
// One handle, two threads: the main thread's calls on it (look-ups, subscriptions, the queue's
// status) are single ioctls on caller-owned records in libasound's "hw" sequencer, while the
// reader alone uses the handle's input buffer; and the main thread makes them only while input
// is stopped, so no subscription changes under the reader.
//
// Output: each message is one event sent at once (no queue); a system-exclusive message, or
// any bytes the sequencer has no event for, goes as one variable-length event carrying its
// bytes unchanged. A send waits for room in the sequencer at most 200 ms (kBusy). Before each
// send the connection is checked, and made again if its destination went away and came back
// under the same name (the sequencer does not).
#pragma once

#include <alsa/asoundlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/backends/shared/MidiPorts.h"

namespace traqueta {

class AlsaInputPort final : public MidiInputPort {
public:
    // nullptr where the sequencer refuses a client.
    static std::shared_ptr<AlsaInputPort> Make(const std::string& clientName);
    ~AlsaInputPort() override;

    PortSystem System() const override { return PortSystem::kAlsa; }
    bool Lost() const override { return false; }
    MMRESULT Connect(const std::string& source, const InputBinding& binding) override;
    void Disconnect() override;

    static constexpr int kInputPool = 2000;  // the sequencer's upper bound

private:
    AlsaInputPort() = default;
    bool Open(const std::string& clientName);
    // Called by Start: ties the queue's clock to ours afresh.
    void AwaitConnection() override;
    void Run();
    void Take(const snd_seq_event_t& event);
    // While stopped, or on the reader while started (never both: Start and Stop keep them
    // apart): a subscription to `source` with our queue's stamps.
    bool Subscribe(const snd_seq_addr_t& source);
    bool Subscribed();
    // The port at `address` is the one named sourceName_ (it allocates nothing).
    bool IsSource(const snd_seq_addr_t& address);

    std::string clientName_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int port_ = -1;
    int queue_ = -1;
    int wake_ = -1;  // an eventfd that ends the reader
    // Written while stopped; the start publishes them to the reader.
    bool connected_ = false;
    snd_seq_addr_t source_{};
    std::string sourceName_;
    std::chrono::steady_clock::time_point queueZero_{};  // our clock when the queue read 0
    DWORD lastStamp_ = 0;                                // the reader's, from one start to the next
    std::thread reader_;
};

class AlsaOutputPort final : public MidiOutputPort {
public:
    static std::shared_ptr<AlsaOutputPort> Make(const std::string& clientName);
    ~AlsaOutputPort() override;

    PortSystem System() const override { return PortSystem::kAlsa; }
    bool Lost() const override { return false; }
    MMRESULT Connect(const std::string& destination) override;
    void Disconnect() override;
    SendResult Send(const std::uint8_t* bytes, std::size_t size) override;
    // Bounds how much of one system-exclusive message is joined before it goes out in pieces:
    // one event must fit in the client's output pool (28 bytes a cell, 2,000 cells).
    std::size_t MaxMessageSize() override { return kMaxMessage; }
    static constexpr std::size_t kMaxMessage = 16384;

private:
    AlsaOutputPort() = default;
    bool Open(const std::string& clientName);

    std::string clientName_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int port_ = -1;
    // The connection is there, or made again to the port of that name if it came back.
    void KeepConnected();

    bool connected_ = false;
    snd_seq_addr_t destination_{};
    std::string destinationName_;
};

}  // namespace traqueta
