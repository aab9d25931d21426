// How a command-line run waits, is woken and is told to stop, on each platform: the one thing
// of the loop that differs between them.
//
// POSIX: a self-pipe that poll(2) waits on, written by the posted-message queue's wake-up hook
// (any thread) and by the handlers of SIGINT and SIGTERM; SIGPIPE is ignored, so a reader that
// went away is a failed write (EPIPE), not the end of the process.
// Windows: an event that the console's control handler sets (Ctrl+C, Ctrl+Break, the console
// closed, logoff, shutdown) and that a hurried notice sets; a wait covers the event and the
// thread's own message queue (MsgWaitForMultipleObjectsEx), which is where the hidden windows'
// notices arrive. The system ends the process as soon as the handler of a closing console
// returns: that handler waits (at most a few seconds) until the run has finished its summary
// and its files.
#pragma once

#include <atomic>
#include <chrono>

namespace traqueta::cli {

class WakeUps {
public:
    // Installs the stop handlers and the wake-up hook for one run (one at a time); the
    // destructor puts back what was there before.
    WakeUps();
    ~WakeUps();
    WakeUps(const WakeUps&) = delete;
    WakeUps& operator=(const WakeUps&) = delete;

    // False when the way to wait could not be made (the run cannot go on).
    bool Ok() const;
    // Waits until a notice is posted, a stop is asked for, or `timeout` passes; true when woken.
    bool Wait(std::chrono::milliseconds timeout);
    // Waits as Wait does, but only a stop or a hurried notice (one that holds a driver's input
    // buffer) cuts it short: the loop takes every plain notice after the nap anyway.
    void Nap(std::chrono::milliseconds timeout);

    // Asks the run to stop as Ctrl+C does, from any thread (what the console's handler and the
    // signal handlers do; tests on Windows call it where the system's Ctrl+C cannot reach them).
    static void AskStop();
    // Non-zero once a stop was asked for (the signal's number, or the console's event plus
    // one); lock-free, so a signal handler may set it.
    static const std::atomic<int>& StopAsked();
};

}  // namespace traqueta::cli
