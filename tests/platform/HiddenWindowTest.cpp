#include "platform/HiddenWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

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
                if (PostMessageW(r.wnd, 0x3C3, t, i)) ++i;
                else refused.fetch_add(1, std::memory_order_relaxed);  // full: the driver drops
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

TEST(HiddenWindow, QueueHoldsTenThousandAndRefusesMore) {
    Recorder r;
    for (std::size_t i = 0; i < kMaxPostedMessages; ++i) ASSERT_TRUE(PostMessageW(r.wnd, 1, 0, 0));
    EXPECT_FALSE(PostMessageW(r.wnd, 1, 0, 0));
    EXPECT_EQ(PendingMessages(), kMaxPostedMessages);
    ProcessMessages();
    EXPECT_EQ(r.got.size(), kMaxPostedMessages);
    EXPECT_TRUE(PostMessageW(r.wnd, 1, 0, 0));
    ProcessMessages();
}

TEST(HiddenWindow, WakesOnlyWhenTheQueueGoesFromEmptyToNotEmpty) {
    static std::atomic<int> wakes{0};
    SetMessageWakeUp([](void*) { wakes.fetch_add(1); }, nullptr);
    Recorder r;
    wakes = 0;
    for (int i = 0; i < 100; ++i) PostMessageW(r.wnd, 1, 0, i);
    EXPECT_EQ(wakes.load(), 1);
    ProcessMessages();
    PostMessageW(r.wnd, 1, 0, 0);
    EXPECT_EQ(wakes.load(), 2);
    ProcessMessages();
    SetMessageWakeUp(nullptr, nullptr);
}

TEST(HiddenWindow, DispatchesToTheRightWindowAndDropsMessagesOfAGoneWindow) {
    Recorder a;
    auto b = std::make_unique<Recorder>();
    PostMessageW(a.wnd, 10, 0, 0);
    PostMessageW(b->wnd, 20, 0, 0);
    PostMessageW(a.wnd, 11, 0, 0);
    const HWND stale = b->wnd;
    b.reset();
    Recorder c;  // may reuse b's slot: a stale handle must not reach it
    PostMessageW(stale, 21, 0, 0);
    ProcessMessages();
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[0].Msg, 10u);
    EXPECT_EQ(a.got[1].Msg, 11u);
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
    HWND wnd = AllocateHWnd([](TMessage&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    for (int i = 0; i < 200; ++i) PostMessageW(wnd, 1, 0, 0);
    EXPECT_TRUE(ProcessMessages(std::chrono::milliseconds(5)));
    EXPECT_GT(PendingMessages(), 0u);
    EXPECT_FALSE(ProcessMessages());
    DeallocateHWnd(wnd);
}

}  // namespace
