// How a command-line run waits, on each platform: a notice posted from a driver's thread wakes
// a wait, a nap lets plain notices gather and is cut short only by a hurried one or a stop, and
// a stop wakes either. (On Windows the notices go through the thread's own message queue, on
// POSIX through the queue's wake-up hook and a self-pipe.)
#include "cli/WakeUps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/HiddenWindow.h"

namespace traqueta::cli {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What another thread does 30 ms after the wait began.
std::chrono::milliseconds Timed(const std::function<void()>& wait,
                                const std::function<void()>& meanwhile) {
    std::thread other([&] {
        std::this_thread::sleep_for(30ms);
        meanwhile();
    });
    const auto start = Clock::now();
    wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    other.join();
    return took;
}

TEST(WakeUps, ANoticeWakesAWaitButANapOnlyForAHurryOrAStop) {
    int got = 0;
    HWND wnd = AllocateHWnd([&](TMessage&) { ++got; });
    const auto post = [wnd] { PostMessageW(wnd, 0x3C3, 0, 0); };
    {
        WakeUps wakeUps;
        ASSERT_TRUE(wakeUps.Ok());
        EXPECT_EQ(WakeUps::StopAsked().load(), 0);

        // Bounds far from each other: a loaded machine only makes the short ones longer.
        EXPECT_LT(Timed([&] { EXPECT_TRUE(wakeUps.Wait(10s)); }, post), 5s);
        ProcessMessages();
        EXPECT_EQ(got, 1);

        EXPECT_GE(Timed([&] { wakeUps.Nap(400ms); }, post), 350ms);  // a plain notice waits
        EXPECT_LT(Timed([&] { wakeUps.Nap(10s); },
                        [&] {
                            post();
                            HurryMessages();
                        }),
                  5s);
        ProcessMessages();
        EXPECT_EQ(got, 3);

        EXPECT_LT(Timed([&] { wakeUps.Nap(10s); }, [] { WakeUps::AskStop(); }), 5s);
        EXPECT_NE(WakeUps::StopAsked().load(), 0);
        EXPECT_LT(Timed([&] { EXPECT_TRUE(wakeUps.Wait(10s)); }, [] { WakeUps::AskStop(); }), 5s);
    }
    // The next run starts without the last one's stop.
    WakeUps next;
    EXPECT_EQ(WakeUps::StopAsked().load(), 0);
    EXPECT_FALSE(next.Wait(10ms));
    DeallocateHWnd(wnd);
}

}  // namespace
}  // namespace traqueta::cli
