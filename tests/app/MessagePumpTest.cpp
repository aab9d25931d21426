// The way from a posting thread to Qt's loop: notices posted on another thread reach their
// hidden window on the GUI thread, all of them and in order, with nobody calling
// ProcessMessages by hand.
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/MessagePump.h"
#include "platform/HiddenWindow.h"
#include "tests/support/Sanitizers.h"

namespace {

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

}  // namespace
