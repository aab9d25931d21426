// What the end-to-end tests stand on: a private JACK server (dummy driver) started and stopped
// by its process id, the stock JACK tools as child processes,
// and a small JACK client of our own in the test process for what the tools cannot do (blocks
// over 4,096 bytes, paced bursts, capturing long blocks).
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace traqueta::test {

// The bytes of one MIDI message or block, as a client sends or receives them.
using Bytes = std::vector<std::uint8_t>;

// Reads a whole text file (what a child printed).
std::string ReadFile(const std::string& path);
// A fresh path in the temporary folder for a child's output.
std::string TempPath(const std::string& stem);

// A child process; its standard output goes to `outputFile` (or nowhere), its errors nowhere.
// Should the test process die first, the child gets `deathSignal`: SIGKILL by default, which
// also ends a jack_midiseq whose server is gone. (A server gets SIGTERM: see JackServer.)
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile = "",
                          int deathSignal = SIGKILL);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits for the child to end on its own; false when it is still running after `timeout`.
    bool Wait(std::chrono::milliseconds timeout);
    // SIGINT, then SIGKILL after `grace` (jack_midiseq ignores the polite signals once its
    // server is gone); reaps the child.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

private:
    pid_t pid_ = -1;
};

// `jackd -n <name> -R -P 70 --sync -t 10000 -d dummy -r 48000 -p 128` under a name of its own
// ("traqueta-e2e-<pid><suffix>"), made the default server of this process and of its children
// (JACK_DEFAULT_SERVER). Synchronous: in JACK's default asynchronous mode a client that runs
// late on a busy machine without real-time scheduling loses whole periods of MIDI before any
// reader sees them (measured here: 214 and 5,760 of 100,000 messages, in 2 of 8 bursts).
// Real-time: without it an xrun makes JACK lose and corrupt MIDI for every client, and these
// tests check that nothing is lost or changed. Where real-time scheduling is not allowed the
// server falls back to ordinary scheduling. Clients get 10 s to finish a cycle before the
// server throws them out: under ThreadSanitizer a process callback can take that long the
// first time it meets a suppressed report. Whether it is up is asked from another process
// (jack_wait), never with a client of this one. Should the test process die (a crash, a sanitizer's
// abort), the server gets SIGTERM and leaves JACK's server registry cleanly: one killed with
// SIGKILL keeps its slot, and after eight of them no server starts on the machine ("Too many
// servers already active").
class JackServer {
public:
    explicit JackServer(const std::string& suffix = "");
    // Makes this server the default again (after another one was started). A server started
    // under the name of one that stopped needs no change: the services may be looking for a
    // server on another thread while the test runs, and the environment is not thread-safe.
    void MakeDefault() const;
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Name() const { return name_; }
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }
    // What jackd printed so far.
    std::string Log() const { return ReadFile(log_); }
    // Stops the server now (the destructor does too).
    void Stop();

private:
    std::string name_;
    std::string log_;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

// Polls the server until a port of that full name exists.
bool WaitForJackPort(const std::string& portName,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Every MIDI port name on the server (empty when there is no server).
std::vector<std::string> JackMidiPorts();

// The bytes of each message jack_midi_dump printed to `path`, in order
// ("   0: 90 3c 64 note on ..." gives 90 3c 64).
std::vector<std::vector<std::uint8_t>> DumpedMessages(const std::string& path);

// An in-process JACK client with a MIDI output "<name>:out" and a MIDI input "<name>:in".
// Everything it sends goes out from its process callback; what reaches its input is kept.
class JackPeer {
public:
    using Clock = std::chrono::steady_clock;

    explicit JackPeer(const std::string& name);
    ~JackPeer();
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    bool Ok() const { return client_ != nullptr; }
    std::string OutPort() const { return name_ + ":out"; }
    std::string InPort() const { return name_ + ":in"; }

    // One event, sent as a whole in the next period (an empty one too). False when the queue
    // is full.
    bool Send(const std::vector<std::uint8_t>& bytes);
    // Events of Send written to the port so far.
    std::uint32_t SentEvents() const { return sentEvents_.load(); }

    // `count` three-byte messages at `perSecond`, spread over the frames of each period. Message
    // i carries i in its 18 low bits: status 0x90 | (i >> 14 & 0xF), then (i >> 7 & 0x7F),
    // then (i & 0x7F). With `blockSize` (6 or more) each message is a system-exclusive block
    // of that many bytes instead: F0, i >> 14 & 0x7F, i >> 7 & 0x7F, i & 0x7F, 0x55 ..., F7.
    void StartBurst(std::uint32_t count, double perSecond, std::uint32_t blockSize = 0);
    std::uint32_t BurstSent() const { return burstSent_.load(); }
    bool BurstDone() const { return burstSent_.load() >= burstCount_.load(); }
    // When the period that carried the last message of the burst was written.
    Clock::time_point BurstEnd() const;
    static std::uint32_t BurstIndex(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        return (std::uint32_t{status & 0x0Fu} << 14) | (std::uint32_t{data1} << 7) | data2;
    }

    // Frames on the server's clock (jack_last_frame_time plus the event's offset), for timing
    // measurements. Call before StartBurst: the first `capacity` burst messages written and
    // events arriving are recorded from then on.
    void RecordFrames(std::size_t capacity);
    // The frame each burst message was written at, by its number; complete once BurstDone.
    std::vector<std::uint32_t> SentFrames() const;
    // What reached the input since RecordFrames: the frame and the first three bytes of each.
    struct Arrival {
        std::uint32_t frame = 0;
        std::uint8_t bytes[3] = {};
    };
    std::vector<Arrival> Arrivals() const;

    // Sends `events[i]` at `frames[i]` frames after the start of the next period (ascending),
    // each at its own frame, however many periods that spans, counting the periods' frames.
    // (After an xrun the server's frame clock skips ahead: the frames written say when each
    // really went out.)
    void StartSequence(std::vector<Bytes> events, std::vector<std::uint32_t> frames);
    bool SequenceDone() const { return sequenceSent_.load() >= sequenceCount_.load(); }
    // The frame on the server's clock each event of the sequence was written at, so far.
    std::vector<std::uint32_t> SequenceWritten() const;

    // Sends the same message every `periods` periods until stopped (a steady source).
    void StartRepeating(std::vector<std::uint8_t> bytes, unsigned periods);
    void StopRepeating() { repeatEvery_.store(0); }

    // Events that reached the input so far, each whole.
    std::vector<std::vector<std::uint8_t>> Received();

private:
    static int Process(std::uint32_t frames, void* self);
    void SendQueued(void* buffer);
    void SendBurst(void* buffer, std::uint32_t frames);
    void SendSequence(void* buffer, std::uint32_t frames);
    void Capture(void* buffer);

    std::string name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_ringbuffer_t* toSend_ = nullptr;    // [uint32 size][bytes] ...
    jack_ringbuffer_t* received_ = nullptr;  // [uint32 size][bytes] ...
    std::vector<std::uint8_t> pending_;      // process thread: an event that did not fit yet
    bool hasPending_ = false;                // (it may have no bytes)
    std::atomic<std::uint32_t> sentEvents_{0};
    std::vector<std::uint8_t> repeatBytes_;
    std::atomic<unsigned> repeatEvery_{0};
    unsigned repeatCountdown_ = 0;

    std::atomic<std::uint32_t> burstCount_{0};
    std::atomic<std::uint32_t> burstSent_{0};
    std::atomic<bool> burstStarted_{false};
    double burstRate_ = 0;
    std::uint32_t burstBlockSize_ = 0;
    std::vector<std::uint8_t> burstBlock_;  // process thread: the block being written
    std::uint64_t burstFrames_ = 0;
    std::atomic<std::int64_t> burstEndNs_{0};
    std::vector<std::uint8_t> drained_;  // main thread

    // Preallocated by RecordFrames; the process thread fills them, the counts publish them.
    std::vector<std::uint32_t> sentFrames_;
    std::vector<Arrival> arrivals_;
    std::atomic<std::size_t> arrivalCount_{0};

    std::vector<Bytes> sequence_;
    std::vector<std::uint32_t> sequenceFrames_;
    std::vector<std::uint32_t> sequenceWritten_;
    std::atomic<std::uint32_t> sequenceCount_{0};
    std::atomic<std::uint32_t> sequenceSent_{0};
    std::atomic<bool> sequenceStarted_{false};
    std::uint64_t sequenceAt_ = 0;  // process thread: frames since the sequence started
};

}  // namespace traqueta::test
