#include <windows.h>

#include "cli/WakeUps.h"
#include "platform/HiddenWindow.h"

namespace traqueta::cli {

namespace {

// Both events live as long as the process: the console's handler runs on a thread of the
// system's and may still touch them while a run ends.
HANDLE g_wake = nullptr;      // auto-reset: a stop, or a hurried notice
HANDLE g_finished = nullptr;  // manual-reset: set while no run is under way
std::atomic<int> g_stop{0};

// The system gives a closing console's processes 5 seconds before it ends them.
constexpr DWORD kCloseGraceMs = 4500;

BOOL WINAPI OnConsoleControl(DWORD event) {
    g_stop.store(static_cast<int>(event) + 1);
    SetEvent(g_wake);
    // For these the process ends as soon as a handler returns: the run finishes first (its
    // summary, its --record file).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_finished, kCloseGraceMs);
    return TRUE;
}

void OnQueueWake(void*, bool hurry) {
    if (hurry) SetEvent(g_wake);
}

}  // namespace

WakeUps::WakeUps() {
    if (!g_wake) g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!g_finished) g_finished = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!Ok()) return;
    g_stop.store(0);
    ResetEvent(g_wake);
    ResetEvent(g_finished);
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    SetMessageWakeUp(&OnQueueWake, nullptr);
}

WakeUps::~WakeUps() {
    SetMessageWakeUp(nullptr, nullptr);
    if (!Ok()) return;
    SetEvent(g_finished);
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

bool WakeUps::Ok() const { return g_wake && g_finished; }

void WakeUps::Nap(std::chrono::milliseconds timeout) {
    WaitForSingleObject(g_wake, static_cast<DWORD>(timeout.count()));
}

bool WakeUps::Wait(std::chrono::milliseconds timeout) {
    // MWMO_INPUTAVAILABLE: a notice already queued (one that a Peek has seen) wakes it too.
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &g_wake, static_cast<DWORD>(timeout.count()),
                                                    QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return woken != WAIT_TIMEOUT;
}

void WakeUps::AskStop() {
    g_stop.store(CTRL_C_EVENT + 1);
    if (g_wake) SetEvent(g_wake);
}

const std::atomic<int>& WakeUps::StopAsked() { return g_stop; }

}  // namespace traqueta::cli
