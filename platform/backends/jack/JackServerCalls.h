// The calls that wait on the JACK server (opening and closing a client, registering a port,
// making and breaking connections) run here, on a thread of their own, one after another in the
// order they were queued, so that the main thread waits on the server only for a bounded time.
// A server stopped with SIGSTOP holds such a call for as long as it stays stopped (measured: a
// disconnect waited the full 3 s a server was stopped); the window must not freeze with it.
//
// A call the caller stopped waiting for still runs (or goes on running) later: whatever it uses
// must be owned by it (shared_ptr), and it must undo what its caller no longer wants. Once a
// call has been running for longer than kStuck the server is taken for hung and new calls are
// refused at once instead of queuing behind it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace traqueta {

class JackServerCalls {
    struct Shared;  // everything the thread uses

public:
    enum class Outcome : unsigned char {
        kDone,     // it ran
        kLate,     // queued or running; it will still run
        kRefused,  // not queued: the thread is stuck in an earlier call
    };
    static constexpr std::chrono::milliseconds kStuck{2000};

    JackServerCalls();
    // Lets the queued calls run, waiting at most kStuck for them; a thread still stuck after
    // that is left to finish on its own (it owns everything it touches).
    ~JackServerCalls();
    JackServerCalls(const JackServerCalls&) = delete;
    JackServerCalls& operator=(const JackServerCalls&) = delete;

    // Queues `call` and waits at most `limit` for it to have run.
    Outcome Call(std::function<void()> call, std::chrono::milliseconds limit);
    // Queues `call` without waiting (even behind a stuck one).
    void Post(std::function<void()> call);
    // Queues calls as Post does for as long as it is held, also after this object has gone:
    // libjack's notification thread may still deliver a notice while a close left stuck here
    // finishes. Once the thread has ended, what is posted is let go unrun.
    class Poster {
    public:
        void Post(std::function<void()> call) const;

    private:
        friend class JackServerCalls;
        explicit Poster(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };
    Poster Posting() const { return Poster(shared_); }
    // True while a call has been running for longer than kStuck.
    bool Stuck() const;

private:
    static void Run(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace traqueta
