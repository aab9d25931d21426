/*
 * Turns stop signals and queue notices into bytes on a pipe, so that a single poll covers both.
 * The constructor makes the pipe before it installs the handlers and the hook that write to it,
 * and the destructor detaches them before it closes the pipe. The state is file-wide because a
 * signal handler is given no object to work on.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "cli/WakeUps.h"
#include "platform/HiddenWindow.h"

namespace traqueta::cli {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

// Written by the message queue's wake-up hook (any thread) and by the signal handlers.
int g_wakeRead = -1, g_wakeWrite = -1;
std::atomic<int> g_stop{0};
std::atomic<bool> g_napping{false};
struct sigaction g_oldInt {
}, g_oldTerm{}, g_oldPipe{};

void Wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(g_wakeWrite, &byte, 1);  // full pipe: awake anyway
}
void OnStopSignal(int signal) {
    g_stop.store(signal);
    Wake();
}
// During a nap a plain notice writes no byte, so poll sleeps on; a hurried one writes in either
// case.
void OnQueueWake(void*, bool hurry) {
    if (hurry || !g_napping.load(std::memory_order_acquire)) Wake();
}

}  // namespace

WakeUps::WakeUps() {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Non-blocking on both ends: the drain loop in Wait must end when the pipe is empty, and a
    // signal handler must not block when it is full.
    for (int fd : fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    g_wakeRead = fds[0];
    g_wakeWrite = fds[1];
    g_stop.store(0);
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
    // A closed pipe downstream ends the run with its summary, not with a signal.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_oldPipe);
    SetMessageWakeUp(&OnQueueWake, nullptr);
}

WakeUps::~WakeUps() {
    SetMessageWakeUp(nullptr, nullptr);
    // Still -1 when pipe() failed: no old signal actions were saved then, so there are none to put
    // back.
    if (g_wakeRead < 0) return;
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
    close(g_wakeRead);
    close(g_wakeWrite);
    g_wakeRead = g_wakeWrite = -1;
}

bool WakeUps::Ok() const { return g_wakeRead >= 0; }

void WakeUps::Nap(std::chrono::milliseconds timeout) {
    g_napping.store(true, std::memory_order_release);
    Wait(timeout);
    g_napping.store(false, std::memory_order_release);
}

bool WakeUps::Wait(std::chrono::milliseconds timeout) {
    pollfd fd{g_wakeRead, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
    // Zero is a timeout, negative an error such as EINTR. A stop signal that interrupts poll may
    // thus give false, but its byte stays in the pipe and ends the next wait at once.
    if (ready <= 0) return false;
    char sink[256];
    // Empties the pipe, so that many wake-ups count as one and no stale byte ends the next wait.
    while (read(g_wakeRead, sink, sizeof sink) > 0) {
    }
    return true;
}

void WakeUps::AskStop() { OnStopSignal(SIGINT); }

const std::atomic<int>& WakeUps::StopAsked() { return g_stop; }

}  // namespace traqueta::cli
