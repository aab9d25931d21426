// Hidden windows on Windows: message-only windows of the thread that allocates them, fed by
// the platform's own posted-message queue (which the system bounds, 10,000 per thread unless
// configured otherwise). The GUI toolkit's loop dispatches them like any other window's.
#include "platform/HiddenWindow.h"

#include <atomic>
#include <exception>
#include <utility>

namespace {

constexpr wchar_t kClassName[] = L"TraquetaHiddenWindow";

// An exception raised by a window's method must not unwind through the system's dispatch
// code. When the GUI loop dispatched the message it goes to the error hook; otherwise it is
// kept here and raised by ProcessMessages once DispatchMessageW returns (or by the next one).
thread_local std::exception_ptr t_methodError;
thread_local int t_processing = 0;
TMethodErrorHook g_errorHook = nullptr;  // set and called on the GUI thread
void* g_errorContext = nullptr;

void MethodFailed(std::exception_ptr error) {
    if (t_processing == 0 && g_errorHook)
        g_errorHook(error, g_errorContext);
    else if (!t_methodError)
        t_methodError = std::move(error);
}

LRESULT CALLBACK HiddenWindowProc(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* method = reinterpret_cast<TWndMethod*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (!method || !*method) return DefWindowProcW(wnd, msg, wParam, lParam);
    TMessage message{msg, wParam, lParam, 0};
    try {
        TWndMethod keep = *method;  // the window may go away inside its own method
        keep(message);
    } catch (...) {
        MethodFailed(std::current_exception());
    }
    return message.Result;
}

void RegisterHiddenWindowClass() {
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = HiddenWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc);
    }();
    if (!atom) throw Exception("Cannot register the hidden window class");
}

void RaiseMethodError() {
    if (!t_methodError) return;
    std::rethrow_exception(std::exchange(t_methodError, nullptr));
}

bool PostedMessagesWaiting() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}

}  // namespace

HWND AllocateHWnd(TWndMethod method) {
    RegisterHiddenWindowClass();
    HWND wnd = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (!wnd) throw Exception("Cannot create a hidden window");
    SetWindowLongPtrW(wnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(new TWndMethod(std::move(method))));
    return wnd;
}

void DeallocateHWnd(HWND wnd) {
    if (!wnd || !IsWindow(wnd)) return;
    auto* method = reinterpret_cast<TWndMethod*>(SetWindowLongPtrW(wnd, GWLP_USERDATA, 0));
    DestroyWindow(wnd);  // messages still queued for it are discarded by the system
    delete method;
}

bool ProcessMessages(std::chrono::nanoseconds timeSlice) {
    RaiseMethodError();  // one raised under the system's dispatch with no hook to take it
    const bool timed = timeSlice != std::chrono::nanoseconds::max();
    const auto deadline = timed ? std::chrono::steady_clock::now() + timeSlice
                                : std::chrono::steady_clock::time_point::max();
    MSG msg;
    for (unsigned n = 1; PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        ++t_processing;
        DispatchMessageW(&msg);
        --t_processing;
        RaiseMethodError();
        if (timed && n % 32 == 0 && std::chrono::steady_clock::now() >= deadline)
            return PostedMessagesWaiting();
    }
    return false;
}

// The platform does not tell how many messages wait, only whether some do.
std::size_t PendingMessages() { return PostedMessagesWaiting() ? 1 : 0; }

// The system's own loop notices posted messages: only a hurry is told (to a loop that naps
// between passes, as the command line's does).
namespace {
std::atomic<TWakeUpHook> g_wakeHook{nullptr};
std::atomic<void*> g_wakeContext{nullptr};
}  // namespace

void SetMessageWakeUp(TWakeUpHook hook, void* context) {
    g_wakeContext.store(context, std::memory_order_release);
    g_wakeHook.store(hook, std::memory_order_release);
}

void HurryMessages() {
    if (TWakeUpHook hook = g_wakeHook.load(std::memory_order_acquire))
        hook(g_wakeContext.load(std::memory_order_acquire), true);
}

void SetMethodErrorHook(TMethodErrorHook hook, void* context) {
    g_errorContext = context;
    g_errorHook = hook;
}
