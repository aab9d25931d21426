// Fills the posted-message queue, for tests of what happens when a driver cannot post.
#pragma once

#include <cstddef>

#include "platform/HiddenWindow.h"

namespace traqueta::test {

// Posts to `wnd` until the queue refuses. False when it took more than the platform's bound
// without refusing (wine keeps no bound): such a system cannot show a full queue.
inline bool FillPostedMessageQueue(HWND wnd) {
    for (std::size_t i = 0; i <= kMaxPostedMessages; ++i)
        if (!PostMessageW(wnd, WM_USER + 1, 0, 0)) return true;
    return false;
}

// Drops what FillPostedMessageQueue posted and ends the test as skipped.
#define SKIP_UNLESS_QUEUE_FILLED(wnd)                                      \
    if (!::traqueta::test::FillPostedMessageQueue(wnd)) {                  \
        DeallocateHWnd(wnd);                                               \
        ProcessMessages();                                                 \
        GTEST_SKIP() << "this system's posted-message queue has no bound"; \
    }

}  // namespace traqueta::test
