// The way from a posting thread to Qt's loop: notices posted on another thread reach their
// hidden window on the GUI thread, all of them and in order, with nobody calling
// ProcessMessages by hand. (How the frame clock lets the pump nap: FrameClockTest.)
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "app/MessagePump.h"
#include "platform/HiddenWindow.h"
#include "tests/support/Sanitizers.h"

namespace traqueta {

namespace {

using namespace traqueta::test;

constexpr UINT kNotice = 0x3C3;

struct Counter {
    Counter() : wnd(AllocateHWnd([this](TMessage& m) { received.push_back(m.WParam); })) {}
    ~Counter() { DeallocateHWnd(wnd); }
    std::vector<WPARAM> received;
    HWND wnd;
};

// A full queue refuses; a driver would lose the notice, the test waits and tries again.
void PostAll(HWND wnd, WPARAM first, WPARAM count) {
    for (WPARAM i = first; i < first + count; ++i)
        while (!PostMessageW(wnd, kNotice, i, 0)) std::this_thread::yield();
}

bool InOrder(const std::vector<WPARAM>& received, WPARAM count) {
    if (received.size() != count) return false;
    for (WPARAM i = 0; i < count; ++i)
        if (received[i] != i) return false;
    return true;
}

TEST(MessagePumpTest, NoticesFromAnotherThreadAllArriveInOrder) {
    const WPARAM count = kUnderThreadSanitizer ? 20000 : 200000;
    Counter counter;
    MessagePump pump;
    std::thread producer([&] {
        // Bursts with pauses, so the queue runs dry and must be woken again many times.
        for (WPARAM sent = 0; sent < count; sent += 5000) {
            PostAll(counter.wnd, sent, 5000);
            std::this_thread::sleep_for(std::chrono::microseconds(sent % 3 == 0 ? 0 : 300));
        }
    });
    const bool all = QTest::qWaitFor([&] { return counter.received.size() >= count; }, 30000);
    producer.join();
    ASSERT_TRUE(all) << counter.received.size();
    EXPECT_TRUE(InOrder(counter.received, count));
    EXPECT_EQ(PendingMessages(), 0u);
}

TEST(MessagePumpTest, NoticesPostedBeforeThePumpExistedAreDeliveredOnceItDoes) {
    Counter counter;
    PostAll(counter.wnd, 0, 3);
    MessagePump pump;
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.received.size() == 3; }, 2000));
    EXPECT_TRUE(InOrder(counter.received, 3));
}

TEST(MessagePumpTest, AHandlerThatThrowsIsReportedAndTheRestStillArrive) {
    std::vector<WPARAM> received;
    HWND wnd = AllocateHWnd([&](TMessage& m) {
        if (m.WParam == 1) throw Exception("refused");
        received.push_back(m.WParam);
    });
    MessagePump pump;
    QStringList reported;
    pump.SetErrorSink([&](const QString& text) { reported << text; });
    std::thread producer([&] { PostAll(wnd, 0, 3); });
    producer.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 2000));
    EXPECT_EQ(received, (std::vector<WPARAM>{0, 2}));
    EXPECT_EQ(reported, QStringList({"refused"}));
    DeallocateHWnd(wnd);
}

// Two drivers post a period's worth of notices at a time, faster than a handler that now and
// then stalls can take them: the queue fills, posts are refused (the drivers count those), and
// still every accepted notice arrives. The wake-up comes only when the queue turns non-empty,
// so a wake-up lost to the refused posts would leave the queue undrained for good.
TEST(MessagePumpTest, BurstsFromTwoThreadsThatOverfillTheQueueAreAllDeliveredOrRefused) {
    const int periods = kUnderThreadSanitizer ? 40 : 400;
    constexpr WPARAM kPerPeriod = 512;
    std::size_t received = 0;
    HWND wnd = AllocateHWnd([&](TMessage&) {
        // About every 20,000 notices the handler stalls, as a slow paint would.
        if (++received % 20'000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    MessagePump pump;
    std::atomic<long> accepted{0}, refused{0};
    auto driver = [&] {
        for (int p = 0; p < periods; ++p) {
            for (WPARAM i = 0; i < kPerPeriod; ++i)
                (PostMessageW(wnd, kNotice, i, 0) ? accepted : refused)++;
            std::this_thread::sleep_for(std::chrono::microseconds(2667));  // 128 frames at 48 kHz
        }
    };
    std::thread a(driver), b(driver);
    a.join();
    b.join();
    const bool all = QTest::qWaitFor(
        [&] { return received == static_cast<std::size_t>(accepted.load()); }, 10'000);
    EXPECT_TRUE(all) << "received " << received << " of " << accepted.load() << " accepted; "
                     << PendingMessages() << " left in the queue";
    EXPECT_GT(refused.load(), 0) << "the queue never filled: the test proves nothing";
    EXPECT_EQ(PendingMessages(), 0u);
    DeallocateHWnd(wnd);
}

}  // namespace

}  // namespace traqueta
