// Our one JACK client on one server. Its process callback counts the server's cycles (the pulse
// every wait of ours follows), reads our input ports and writes our output ports; JACK tells it
// when the server goes away, and when a port appears: a port of ours stays connected to the
// port it was connected to by name, so a peer that goes away and comes back (a program that
// restarts, quicker than anyone polls the port list) is connected again as soon as its port is
// there. Its ports are a fixed set, registered on first use and kept until
// the client closes: nothing the process thread reads is ever freed under it, and opening a
// device mostly means connecting a port that is already there.
//
// Threads: calls that wait on the server (Open, Close, Register, Connect, Disconnect, and the
// reconnection a port's arrival asks for) run on the JackServerCalls thread only. The shared-memory
// reads (PortNames) never wait on the server (measured: they answer in well under a millisecond
// while the server is stopped and another thread is stuck in a call to it) and may come from the
// main thread. The process callback locks, allocates and waits for nothing.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/MmSystem.h"
#include "platform/backends/jack/JackServerCalls.h"

namespace traqueta {

class JackInputPort;
class JackOutputPort;

// The heartbeat of one server as our client sees it: the process cycles it has run, and
// whether the server went away.
struct JackPulse {
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<bool> gone{false};
};

// What the inputs need to know of one process cycle to time their events: its first frame on
// the server's frame clock, and how many frames make a second.
struct JackCycle {
    jack_nframes_t firstFrame = 0;
    jack_nframes_t sampleRate = 0;
};

class JackMidiClient : public std::enable_shared_from_this<JackMidiClient> {
public:
    static constexpr std::size_t kPortsPerDirection = 8;
    // How long the main thread waits for a call to the server before it answers "not ready".
    static constexpr std::chrono::milliseconds kAnswerWait{2000};

    // A new active client named `name` (JACK may add "-01" ...), or nullptr when no server
    // answers. Server-calls thread.
    static std::shared_ptr<JackMidiClient> Open(const std::string& name, JackServerCalls& calls);
    ~JackMidiClient();
    JackMidiClient(const JackMidiClient&) = delete;
    JackMidiClient& operator=(const JackMidiClient&) = delete;

    // Server-calls thread. Afterwards the process callback never runs again and every port of
    // the client is lost.
    void Close();

    // MIDI ports of the server with these JackPortFlags, ours included; empty once closed.
    std::vector<std::string> PortNames(unsigned long flags) const;

    bool Gone() const { return pulse_.gone.load() || closed_.load(); }
    const JackPulse& Pulse() const { return pulse_; }
    // The server's frame clock now (its estimate between cycles); 0 once closed.
    jack_nframes_t FrameNow() const;
    // The largest event an empty port buffer takes; 0 until a cycle has run.
    std::size_t MaxEventSize() const { return maxEvent_.load(std::memory_order_relaxed); }
    JackServerCalls& Calls() const { return calls_; }

    // Main thread: a port of ours that no open device uses, kept alive with the client; nullptr
    // when every one is in use. Give it back with Release on the port.
    std::shared_ptr<JackInputPort> TakeInput();
    std::shared_ptr<JackOutputPort> TakeOutput();

    // ---- for the ports

    // One of our ports as the server-calls thread sees it.
    struct PortSlot {
        std::string shortName;                    // "in", "in2" ...
        unsigned long flags;                      // JackPortIsInput or JackPortIsOutput
        std::atomic<jack_port_t*> port{nullptr};  // published (release) once registered
    };
    // Main thread: connects `slot` to the port named `other` (registering it first if needed),
    // waiting at most kAnswerWait. A connection that comes too late is undone by the call that
    // made it.
    MMRESULT Connect(PortSlot& slot, const std::string& other);
    // A connection carries data only once the server runs the graph that has it: jackd2
    // switches to a changed graph at the start of a cycle, and only when the change is
    // complete, so after several changes in a row that may be some cycles after the connect
    // returned. Waits (polling shared memory, at most `limit`) until the graph the server runs
    // has the connection; false when it did not come in time or the server went away.
    bool AwaitConnection(const PortSlot& slot, const std::string& other,
                         std::chrono::milliseconds limit) const;
    // Main thread: breaks that connection on the server-calls thread, without waiting.
    void Disconnect(PortSlot& slot, const std::string& other);
    // Process thread: the first cleared output buffer tells the room of every one.
    void NoteMaxEvent(std::size_t size);

private:
    JackMidiClient(jack_client_t* client, JackServerCalls& calls);
    static int Process(jack_nframes_t frames, void* self);
    static void OnShutdown(void* self);
    static void OnPortRegistration(jack_port_id_t port, int registered, void* self);
    // Server-calls thread.
    MMRESULT ConnectNow(PortSlot& slot, const std::string& other);
    // Connects the registered port of `slot` to `other`; gives a starting peer a moment.
    MMRESULT JoinNow(PortSlot& slot, const std::string& other);
    void DisconnectNow(PortSlot& slot, const std::string& other);
    void ForgetPeer(PortSlot& slot);
    // Connects again every port of ours whose peer is there but not connected.
    void ReconnectNow();
    std::string FullName(const PortSlot& slot) const { return name_ + ":" + slot.shortName; }

    jack_client_t* const client_;
    JackServerCalls& calls_;
    // For libjack's notification thread, which may outlive `calls_` when a close hangs.
    JackServerCalls::Poster notices_;
    std::string name_;  // as the server named us
    JackPulse pulse_;
    std::atomic<std::size_t> maxEvent_{0};
    // The process callback reads nothing before this is raised (release after construction):
    // libjack may start its thread before the client is active, and ThreadSanitizer cannot see
    // the server's own ordering.
    std::atomic<bool> published_{false};
    // Guards the shared-memory reads against Close; never held across a call to the server.
    mutable std::mutex mu_;
    std::atomic<bool> closed_{false};
    // A reconnection is queued and has not started yet: arrivals in a burst ask for one.
    std::atomic<bool> reconnectQueued_{false};
    // Server-calls thread: each connected slot of ours and the port it stays connected to.
    struct Peer {
        PortSlot* slot;
        std::string name;
    };
    std::vector<Peer> peers_;

    std::array<std::unique_ptr<JackInputPort>, kPortsPerDirection> inputs_;
    std::array<std::unique_ptr<JackOutputPort>, kPortsPerDirection> outputs_;
};

}  // namespace traqueta
