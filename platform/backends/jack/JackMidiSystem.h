// The JACK side of our MIDI systems: finds the server, keeps our one client on it, and follows
// the server when it goes away and when one comes back. Main thread.
//
// Nothing here waits on the server without a bound. The client is opened on the server-calls
// thread; the first attempt is waited for (at most JackMidiClient::kAnswerWait), so that a
// server already running is seen by the very first device count; later attempts run in the
// background, at most one every kRetryEvery, and the count after one succeeded sees the server.
// (A failing attempt costs 3 to 60 ms on a loaded machine: too much to spend on every count.)
//
// A client whose server went away is closed before any new one is opened: libjack 1.9.21 tears
// down its process-wide state when an open fails while a client of a dead server is still open,
// and closing that client afterwards crashes (measured). The ports of a dead client stay with
// the devices that hold them, lost, until those devices close; they no longer hold up the
// search for a new server.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/backends/jack/JackMidiClient.h"
#include "platform/backends/jack/JackServerCalls.h"

namespace traqueta {

class JackMidiSystem {
public:
    static constexpr std::chrono::milliseconds kRetryEvery{1000};

    explicit JackMidiSystem(std::string clientName);
    // Closes the client (bounded, on the server-calls thread).
    ~JackMidiSystem();
    JackMidiSystem(const JackMidiSystem&) = delete;
    JackMidiSystem& operator=(const JackMidiSystem&) = delete;

    // The client on the server that runs now, or nullptr when there is none (yet).
    std::shared_ptr<JackMidiClient> Client();
    // True while a server is there but does not answer: an open of our client outlasted its
    // wait (the server took the connection and never replied, as one stopped with SIGSTOP
    // does), or a call to it has been stuck for JackServerCalls::kStuck. With no server at
    // all an open fails at once, and this stays false.
    bool NotAnswering() const;

private:
    struct Shared;
    void Attempt(bool wait);

    const std::string clientName_;
    std::shared_ptr<Shared> shared_;
    std::chrono::steady_clock::time_point lastAttempt_{};
    bool attempted_ = false;
    JackServerCalls calls_;  // last: its destructor lets the queued calls run first
};

}  // namespace traqueta
