// Hidden notification windows and the posted-message queue that reaches them.
//
// A component allocates a hidden window whose messages go to one of its methods on the thread
// that allocated it. Any thread may post to it: PostMessageW never blocks and never
// allocates, holds at most kMaxPostedMessages like the platform's queue, and returns FALSE
// when that is full. Messages are dispatched in order, through ProcessMessages (tests) or the
// GUI loop.
//
// On Windows the windows, PostMessageW and SendMessageW are the system's own, and the GUI
// loop dispatches them itself. Elsewhere a stand-in keeps one process-wide queue for the main
// thread, and the GUI loop dispatches it after a wake-up: the hook runs on the posting thread,
// only when the queue goes from empty to not empty or reaches a backlog, so the loop is woken
// once per batch rather than once per message.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>

#include "platform/Component.h"
#include "platform/MmSystem.h"

using TWndMethod = std::function<void(TMessage&)>;

constexpr std::size_t kMaxPostedMessages = 10000;

// Main thread. Messages still queued for a window when it is deallocated are dropped.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND wnd);

#ifndef _WIN32
// Any thread.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
inline BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hWnd, Msg, wParam, lParam);
}
// Main thread: calls the window's method at once and returns its Result (0 for no window).
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
#endif

// Main thread. Dispatches queued messages in the order they were posted until the queue is
// empty or `timeSlice` has passed; returns true when messages are still waiting. An exception
// raised by a window's method comes out of here, with the later messages still queued.
bool ProcessMessages(std::chrono::nanoseconds timeSlice = std::chrono::nanoseconds::max());

// Messages posted and not yet dispatched. Windows tells only whether some wait: 1 or 0 there.
std::size_t PendingMessages();

// Called on the posting thread when the queue goes from empty to not empty, and again when it
// holds kBacklogWake messages (for a loop that lets messages gather between its passes), with
// `hurry` false; and from HurryMessages with `hurry` true. It must not block, lock or allocate
// (an eventfd write, say). Pass nullptr to remove it. On Windows, whose loops see posted
// messages by themselves, it is called only from HurryMessages.
constexpr std::size_t kBacklogWake = 64;
using TWakeUpHook = void (*)(void* context, bool hurry);
void SetMessageWakeUp(TWakeUpHook hook, void* context);

// Any thread, after a post: asks a loop that lets messages gather to take them now, because
// what they announce holds something the poster needs back soon (a driver's input buffer).
// Calls the wake-up hook with `hurry` true; no lock, no allocation.
void HurryMessages();

// Receives what a window's method raised while the GUI loop, not ProcessMessages, dispatched
// its message; called on the window's thread. Only Windows dispatches that way: elsewhere the
// GUI loop goes through ProcessMessages, which raises the error itself. nullptr removes it.
using TMethodErrorHook = void (*)(const std::exception_ptr& error, void* context);
void SetMethodErrorHook(TMethodErrorHook hook, void* context);
