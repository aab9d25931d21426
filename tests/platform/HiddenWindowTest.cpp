#include "platform/HiddenWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MessageQueue.h"

namespace {

using namespace traqueta::test;

// Posted messages are the program's own (from WM_USER up): Windows refuses to post some of the
// system's.

struct Recorder {
    std::vector<TMessage> got;
    HWND wnd = AllocateHWnd([this](TMessage& m) { got.push_back(m); });
    ~Recorder() { DeallocateHWnd(wnd); }
};

TEST(HiddenWindow, PostsFromSeveralThreadsArriveInEachThreadsOrder) {
    constexpr int kPerThread = 50'000;
    constexpr int kThreads = 3;
    Recorder r;
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread;) {
                if (PostMessageW(r.wnd, 0x3C3, t, i))
                    ++i;
                else
                    refused.fetch_add(1, std::memory_order_relaxed);  // full: the driver drops
            }
        });
    }
    std::vector<LPARAM> next(kThreads, 0);
    std::size_t total = 0, outOfOrder = 0;
    while (total < std::size_t(kThreads) * kPerThread) {
        ProcessMessages();
        for (const TMessage& m : r.got) {
            if (m.LParam != next[m.WParam]) ++outOfOrder;
            next[m.WParam] = m.LParam + 1;
        }
        total += r.got.size();
        r.got.clear();
    }
    for (auto& p : producers) p.join();
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(total, std::size_t(kThreads) * kPerThread);
    EXPECT_EQ(PendingMessages(), 0u);
}

// The stand-in's own queue: Windows bounds its queue by itself and has no wake-up hook.
#ifndef _WIN32
TEST(HiddenWindow, QueueHoldsTenThousandAndRefusesMore) {
    Recorder r;
    for (std::size_t i = 0; i < kMaxPostedMessages; ++i)
        ASSERT_TRUE(PostMessageW(r.wnd, WM_USER + 1, 0, 0));
    EXPECT_FALSE(PostMessageW(r.wnd, WM_USER + 1, 0, 0));
    EXPECT_EQ(PendingMessages(), kMaxPostedMessages);
    ProcessMessages();
    EXPECT_EQ(r.got.size(), kMaxPostedMessages);
    EXPECT_TRUE(PostMessageW(r.wnd, WM_USER + 1, 0, 0));
    ProcessMessages();
}

// The wake-up comes only with the message that makes the queue non-empty. A refused post that
// counted as pending even for a moment would hide that edge from another thread's post, and
// the queue would never be drained again: so a full queue never counts more than its bound.
TEST(HiddenWindow, ARefusedPostNeverCountsAsPending) {
    Recorder r;
    ASSERT_TRUE(FillPostedMessageQueue(r.wnd));
    constexpr long kAttempts = 200'000;
    std::atomic<long> attempts{0}, accepted{0};
    std::thread refused([&] {
        for (long i = 0; i < kAttempts; ++i) {
            accepted += PostMessageW(r.wnd, WM_USER + 1, 0, 0);
            attempts.store(i + 1);
        }
    });
    // At least one look: the thread may be done before this one runs again.
    std::size_t highest = 0;
    do {
        highest = std::max(highest, PendingMessages());
    } while (attempts.load() < kAttempts);
    refused.join();
    EXPECT_EQ(accepted.load(), 0);
    EXPECT_EQ(highest, kMaxPostedMessages);
    ProcessMessages();
}

TEST(HiddenWindow, WakesWhenTheQueueGoesFromEmptyToNotEmptyAndAtTheBacklogOnly) {
    static std::atomic<int> wakes{0};
    SetMessageWakeUp([](void*, bool) { wakes.fetch_add(1); }, nullptr);
    Recorder r;
    wakes = 0;
    const auto post = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) PostMessageW(r.wnd, WM_USER + 1, 0, 0);
    };
    post(kBacklogWake - 1);
    EXPECT_EQ(wakes.load(), 1);
    post(1);
    EXPECT_EQ(wakes.load(), 2);
    post(3 * kBacklogWake);
    EXPECT_EQ(wakes.load(), 2);
    ProcessMessages();
    post(1);
    EXPECT_EQ(wakes.load(), 3);
    ProcessMessages();
    SetMessageWakeUp(nullptr, nullptr);
}

#endif

TEST(HiddenWindow, DispatchesToTheRightWindowAndDropsMessagesOfAGoneWindow) {
    Recorder a;
    auto b = std::make_unique<Recorder>();
    PostMessageW(a.wnd, WM_USER + 10, 0, 0);
    PostMessageW(b->wnd, WM_USER + 20, 0, 0);
    PostMessageW(a.wnd, WM_USER + 11, 0, 0);
    const HWND stale = b->wnd;
    b.reset();
    Recorder c;  // may reuse b's slot: a stale handle must not reach it
    PostMessageW(stale, WM_USER + 21, 0, 0);
    ProcessMessages();
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[0].Msg, WM_USER + 10);
    EXPECT_EQ(a.got[1].Msg, WM_USER + 11);
    EXPECT_TRUE(c.got.empty());
}

TEST(HiddenWindow, SendMessageReturnsTheHandlersResult) {
    HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = m.Msg == 0x11 ? 1 : 0; });
    EXPECT_EQ(SendMessageW(wnd, 0x11, 0, 0), 1);
    EXPECT_EQ(SendMessageW(wnd, 0x12, 0, 0), 0);
    DeallocateHWnd(wnd);
    EXPECT_EQ(SendMessageW(wnd, 0x11, 0, 0), 0);
}

TEST(HiddenWindow, TimeSliceReturnsWithWorkLeft) {
    Recorder slow;
    HWND wnd =
        AllocateHWnd([](TMessage&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    for (int i = 0; i < 200; ++i) PostMessageW(wnd, WM_USER + 1, 0, 0);
    EXPECT_TRUE(ProcessMessages(std::chrono::milliseconds(5)));
    EXPECT_GT(PendingMessages(), 0u);
    EXPECT_FALSE(ProcessMessages());
    DeallocateHWnd(wnd);
}

TEST(HiddenWindow, AnExceptionFromAMethodLeavesProcessMessagesAndLaterMessagesStayQueued) {
    std::vector<LPARAM> got;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        if (m.LParam == 1) throw Exception("handler failed");
        got.push_back(m.LParam);
    });
    for (LPARAM i = 0; i < 3; ++i) PostMessageW(wnd, WM_USER + 1, 0, i);
    EXPECT_THROW(ProcessMessages(), Exception);
    EXPECT_EQ(got, std::vector<LPARAM>{0});
    ProcessMessages();
    EXPECT_EQ(got, (std::vector<LPARAM>{0, 2}));
    DeallocateHWnd(wnd);
}

#ifdef _WIN32
// Windows gives each thread its own queue: a window's messages reach its method on the thread
// that allocated it, whichever thread posted them.
TEST(HiddenWindow, MessagesReachTheThreadThatAllocatedTheWindow) {
    std::atomic<HWND> wnd{nullptr};
    std::atomic<bool> stop{false};
    std::vector<std::thread::id> seenOn;
    std::thread owner([&] {
        wnd = AllocateHWnd([&](TMessage& m) {
            seenOn.push_back(std::this_thread::get_id());
            if (m.Msg == WM_USER + 2) stop = true;
        });
        while (!stop) {
            ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        DeallocateHWnd(wnd);
    });
    while (!wnd) std::this_thread::yield();
    PostMessageW(wnd, WM_USER + 1, 0, 0);
    PostMessageW(wnd, WM_USER + 2, 0, 0);
    ProcessMessages();  // this thread's queue holds none of them
    const std::thread::id ownerId = owner.get_id();
    owner.join();
    ASSERT_EQ(seenOn.size(), 2u);
    EXPECT_EQ(seenOn[0], ownerId);
    EXPECT_EQ(seenOn[1], ownerId);
}

// Qt's loop on Windows dispatches with the system's calls, not ProcessMessages: an error raised
// there must still come out, through the hook.
TEST(HiddenWindow, AnErrorRaisedUnderTheSystemsOwnDispatchReachesTheHookOrTheNextPump) {
    static std::string reported;
    SetMethodErrorHook(
        [](const std::exception_ptr& error, void*) {
            try {
                std::rethrow_exception(error);
            } catch (const Exception& e) {
                reported = e.what();
            }
        },
        nullptr);
    HWND wnd = AllocateHWnd([](TMessage&) { throw Exception("handler failed"); });
    PostMessageW(wnd, WM_USER + 1, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(reported, "handler failed");

    // With no hook the error is kept, and the next ProcessMessages raises it.
    SetMethodErrorHook(nullptr, nullptr);
    PostMessageW(wnd, WM_USER + 1, 0, 0);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_THROW(ProcessMessages(), Exception);
    EXPECT_NO_THROW(ProcessMessages());
    DeallocateHWnd(wnd);
}
#endif

}  // namespace
