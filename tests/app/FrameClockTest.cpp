// The screen's pace: the frame clock takes the pump's notices and shows their lines together,
// at most once a frame (less often in a flood), at once after a quiet spell; while a frame is
// under way the pump naps, and only a hurried notice, a backlog or "LINK" (prompt) wakes it.
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <vector>

#include "app/AppLook.h"
#include "app/FrameClock.h"
#include "app/MessagePump.h"
#include "app/MonitorPane.h"
#include "app/RightAnchoredLabel.h"
#include "app/Shape.h"
#include "app/VelocityMeter.h"
#include "platform/HiddenWindow.h"

namespace traqueta {

namespace {

using std::chrono::milliseconds;

constexpr UINT kNotice = 0x3C4;

// A window with an input pane, a meter and a loss count, as the program shows them, and a
// hidden window whose notices become lines of the pane: the pump brings them, the clock paces
// them. `frame` is the clock's frame; a long one makes a nap outlast any test.
class ClockTest : public ::testing::Test {
protected:
    explicit ClockTest(milliseconds frame = FrameClock::kFrame)
        : clock(pump,
                {.input = &pane,
                 .meter = &meter,
                 .showLosses =
                     [this] {
                         if (losses == shownLosses) return false;
                         shownLosses = losses;
                         return true;
                     }},
                {.frame = frame,
                 .flood = frame == FrameClock::kFrame ? FrameClock::kFloodFrame : frame}) {}
    void SetUp() override {
        window.setFont(WindowFont());
        window.resize(320, 240);
        pane.setGeometry(8, 8, 289, 192);  // the input pane's size in the program
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { DeallocateHWnd(wnd); }

    void Post(WPARAM from, WPARAM count = 1) {
        for (WPARAM i = from; i < from + count; ++i) ASSERT_TRUE(PostMessageW(wnd, kNotice, i, 0));
    }
    // Turns of the loop that wait for nothing: only a wake-up written by a post is seen.
    int Turns(int count) {
        for (int turn = 0; turn < 10 && pane.LineCount() < count; ++turn)
            QCoreApplication::processEvents();
        return pane.LineCount();
    }
    // Appends lines "line n", "line n+1", ... and has the clock show them.
    void Fill(int count) {
        for (int i = 0; i < count; ++i) pane.AppendLine(Numbered(pane.LineCount()));
        clock.Step();
    }
    static QString Numbered(int i) { return QString("line %1").arg(i); }
    int Rows() const { return pane.verticalScrollBar()->pageStep(); }

    QWidget window;
    MonitorPane& pane = *new MonitorPane(&window);
    VelocityMeter meter{new RightAnchoredLabel(&window), new Shape(&window)};
    int losses = 0, shownLosses = 0;
    MessagePump pump;
    FrameClock clock;
    HWND wnd = AllocateHWnd([this](TMessage& m) { pane.AppendLine(Numbered(int(m.WParam))); });
};

class NapTest : public ClockTest {
protected:
    NapTest() : ClockTest(std::chrono::seconds(30)) {}
};

TEST_F(ClockTest, LinesKeepTheirOrderAndReachTheScreenInOneStepPerFrame) {
    QSignalSpy flushed(&pane, &MonitorPane::Flushed);
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        expected << Numbered(i);
        pane.AppendLine(expected.back());
    }
    EXPECT_EQ(pane.Lines(), expected);  // readable before they are painted
    EXPECT_EQ(pane.ShownLineCount(), 0);
    ASSERT_TRUE(flushed.wait(1000));
    EXPECT_EQ(flushed.count(), 1);
    EXPECT_EQ(pane.ShownLineCount(), 2000);
    EXPECT_EQ(pane.Lines(), expected);

    pane.AppendLine("not yet shown");
    pane.Clear();  // takes the waiting lines too
    EXPECT_EQ(pane.LineCount(), 0);
    QTest::qWait(100);
    EXPECT_EQ(flushed.count(), 1);
    EXPECT_EQ(pane.ShownLineCount(), 0);
    EXPECT_TRUE(pane.Lines().isEmpty());
}

// A flood that replaces the whole view with every step is shown at a slower pace, so that it
// does not cost a whole view's painting every frame; fewer lines than the view has rows bring
// the frame's pace back.
TEST_F(ClockTest, AFloodThatReplacesTheWholeViewIsShownAtASlowerPace) {
    const struct {
        int lines;
        milliseconds frame;
    } steps[] = {{1, FrameClock::kFrame},           {Rows() - 1, FrameClock::kFrame},
                 {Rows(), FrameClock::kFloodFrame}, {Rows() * 5, FrameClock::kFloodFrame},
                 {Rows() - 1, FrameClock::kFrame},  {Rows() + 1, FrameClock::kFloodFrame}};
    for (const auto& step : steps) {
        Fill(step.lines);
        EXPECT_EQ(clock.Frame(), step.frame) << "after a step of " << step.lines << " lines";
    }
    clock.Step();  // nothing new: the flood is over
    EXPECT_EQ(clock.Frame(), FrameClock::kFrame);

    // Lines as a flood brings them, a view's worth every few milliseconds for 400 ms: at a
    // frame's pace that would be ~25 flushes. (A loaded machine only makes fewer.)
    QSignalSpy flushed(&pane, &MonitorPane::Flushed);
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 400) {
        for (int i = 0; i < Rows(); ++i) pane.AppendLine(Numbered(pane.LineCount()));
        QTest::qWait(4);
    }
    const auto allowed = 400 / FrameClock::kFloodFrame.count() + 2;
    EXPECT_LE(flushed.count(), allowed);
    // and the last of them still reaches the screen
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.ShownLineCount() == pane.LineCount(); }, 2000));
    EXPECT_EQ(pane.Lines().back(), Numbered(pane.LineCount() - 1));
}

// A line after a quiet spell is not held for a frame: it shows in the loop's next turn, and so
// do the meter and the losses it brings.
TEST_F(ClockTest, ALineAfterAQuietSpellShowsInTheLoopsNextTurn) {
    Fill(Rows() * 2);  // leaves the flood's pace set
    QTest::qWait(static_cast<int>(FrameClock::kFloodFrame.count()) + 10);
    pane.AppendLine("alone");
    meter.Follow(77);
    ++losses;
    for (int turn = 0; turn < 10 && pane.ShownLineCount() < pane.LineCount(); ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(pane.ShownLineCount(), pane.LineCount());
    EXPECT_EQ(shownLosses, 1);
    const auto* label = window.findChild<RightAnchoredLabel*>();
    EXPECT_EQ(label->text(), "Velocity 77");
}

// Losses alone ask for a step too, and a step that showed them starts a frame: more losses
// within it wait for its end.
TEST_F(NapTest, LossesWithoutLinesAreShownAtOnceAfterAQuietSpellThenOnceAFrame) {
    ++losses;
    clock.Request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownLosses == 1; }, 1000));
    ++losses;
    clock.Request();
    for (int turn = 0; turn < 10; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(shownLosses, 1) << "a second count within the frame was shown at once";
    clock.Step();
    EXPECT_EQ(shownLosses, 2);
}

// After a step that showed lines the pump naps until the next: a plain notice waits for it,
// while a notice that holds a driver's buffer (hurried) or a backlog ends the nap in the loop's
// next turn; the pump naps again after that pass. A step that finds nothing new leaves the pump
// awake: the next notice is taken at once.
TEST_F(NapTest, WhileAFrameIsUnderWayOnlyAHurriedNoticeOrABacklogWakesThePump) {
    Post(0);
    ASSERT_EQ(Turns(1), 1);  // after a quiet spell: at once, then a nap
    ASSERT_EQ(Turns(1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.ShownLineCount() == 1; }, 1000));
    EXPECT_TRUE(pump.Napping());
    Post(1);
    ASSERT_EQ(Turns(2), 1) << "a plain notice ended the nap";
    Post(2);
    HurryMessages();
    ASSERT_EQ(Turns(3), 3) << "the hurried notice waited for the frame";
    Post(3);
    ASSERT_EQ(Turns(4), 3) << "no nap after the hurried pass";
    Post(4, kBacklogWake);
    const int backlog = 4 + static_cast<int>(kBacklogWake);
    ASSERT_EQ(Turns(backlog), backlog) << "a backlog waited for the frame";
    EXPECT_EQ(pane.ShownLineCount(), 1) << "the screen keeps its pace";

    clock.Step();  // the frame's end: what waits is taken and shown
    EXPECT_EQ(pane.ShownLineCount(), backlog);
    Post(backlog);
    EXPECT_EQ(Turns(backlog + 1), backlog) << "a nap starts again with the new frame";
    clock.Step();
    clock.Step();  // nothing new: awake
    EXPECT_FALSE(pump.Napping());
    Post(backlog + 1);
    EXPECT_EQ(Turns(backlog + 2), backlog + 2) << "a notice after a quiet step was held";
    for (int i = 0; i < backlog + 2; ++i) ASSERT_EQ(pane.LineText(i), Numbered(i));
}

// Input forwarded to an output cannot wait for a frame: prompt, the pump takes a notice posted
// right after a pass in the loop's next turn, where a napping one would hold it until the frame
// ends; turning prompt ends a nap and takes what waits.
TEST_F(NapTest, APromptPumpTakesEachNoticeInTheLoopsNextTurn) {
    Post(0);
    ASSERT_EQ(Turns(1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.ShownLineCount() == 1; }, 1000));
    Post(1);
    ASSERT_EQ(Turns(2), 1);
    clock.SetPrompt(true);
    ASSERT_EQ(Turns(2), 2) << "the nap went on";
    for (int i = 2; i < 20; ++i) {
        Post(static_cast<WPARAM>(i));
        ASSERT_EQ(Turns(i + 1), i + 1) << "notice " << i << " was held";
    }
    clock.Step();
    EXPECT_EQ(pane.ShownLineCount(), 20);
    EXPECT_FALSE(pump.Napping());
}

}  // namespace

}  // namespace traqueta
