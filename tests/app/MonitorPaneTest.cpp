// The monitor pane and its compact line store: exact lines, lines that wait for a flush, painting
// only what changed, following new lines only from the bottom, selection and copy.
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/AppLook.h"
#include "app/CaptureMenu.h"
#include "app/KeptSysex.h"
#include "app/LineStore.h"
#include "app/MonitorPane.h"
#include "monitor/Monprocs.h"
#include "tests/support/MidiEvents.h"

namespace traqueta {

namespace {

QString MonitorLine(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, std::uint32_t time) {
    TMyMidiEvent event;
    event.MidiMessage = status;
    event.Data1 = d1;
    event.Data2 = d2;
    event.Time = time;
    return QString::fromStdString(MidiEventToMonitorText(event));
}

QString SysexLine(std::uint16_t length) {
    TMyMidiEvent event;
    event.MidiMessage = 0xF0;
    event.SysexLength = length;
    event.Sysex = std::make_unique<std::uint8_t[]>(length);
    for (std::uint16_t i = 0; i < length; ++i) event.Sysex[i] = static_cast<std::uint8_t>(i * 7);
    return QString::fromStdString(MidiEventToMonitorText(event));
}

// Lines that a packing of spaces, or a byte-wise store, could get wrong.
std::vector<QString> AwkwardLines() {
    return {
        "",
        " ",
        "  ",
        QString(12, ' '),
        QString(13, ' '),
        QString(25, ' ') + "x" + QString(24, ' '),
        MonitorLine(0x90, 0x3C, 0x64, 0x12345678),   // as the output pane gets it
        MonitorLine(0xC5, 0x07, 0x00, 1).trimmed(),  // as the input pane gets it
        SysexLine(600),                              // 200 bytes dumped, trailing blank
        QString::fromUtf8("õö÷øùúûüýþÿ  ©é"),        // code points 0xF5-0xFF, the run bytes
        QString::fromUtf8("€ 😀  ü"),                 // three- and four-byte UTF-8
        QString("\t\x01 a\x7F"),
        QString(5000, 'z') + QString(40, ' ') + "end",
    };
}

TEST(LineStoreTest, EveryLineComesBackExactlyAcrossBlocksAndAfterClear) {
    const std::vector<QString> awkward = AwkwardLines();
    LineStore store;
    for (int round = 0; round < 2; ++round) {
        // Enough lines to fill blocks and leave one open, each at every offset in a block.
        const std::size_t count = 3 * LineStore::kLinesPerBlock + 7;
        for (std::size_t i = 0; i < count; ++i) store.Append(awkward[i % awkward.size()]);
        ASSERT_EQ(store.Count(), count);
        for (std::size_t i = 0; i < count; ++i) {
            const QString& expected = awkward[i % awkward.size()];
            ASSERT_EQ(store.Line(i), expected) << "round " << round << ", line " << i;
            ASSERT_EQ(store.Length(i), static_cast<std::size_t>(expected.size())) << "line " << i;
        }
        store.Clear();
        EXPECT_EQ(store.Count(), 0u);
    }
}

// ---- the pane

class PaneTest : public ::testing::Test {
protected:
    // In a window, as the program has it: a child's rows are moved on screen, which a window
    // of its own may simply repaint.
    void SetUp() override {
        window.setFont(WindowFont());
        window.resize(320, 240);
        pane.setGeometry(8, 8, 289, 192);  // the input pane's size in the program
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Appends lines "line 0", "line 1", ... and puts them on screen.
    void Fill(int count) {
        for (int i = 0; i < count; ++i) pane.AppendLine(Numbered(pane.LineCount()));
        pane.Flush();
        QApplication::processEvents();
    }
    static QString Numbered(int i) { return QString("line %1").arg(i); }
    int Rows() const { return pane.verticalScrollBar()->pageStep(); }
    int Bottom() const { return pane.LineCount() - Rows(); }  // top line of a view at the bottom

    QWidget window;
    MonitorPane& pane = *new MonitorPane(&window);
};

// Appended lines are readable at once and wait for a flush to be shown; the first of them says
// so, once until the flush. Clear takes the waiting lines too.
TEST_F(PaneTest, AppendedLinesWaitForAFlushAndTheFirstOfThemSaysSo) {
    QSignalSpy waiting(&pane, &MonitorPane::LinesWaiting);
    QStringList expected;
    for (int i = 0; i < 2000; ++i) {
        expected << Numbered(i);
        pane.AppendLine(expected.back());
    }
    EXPECT_EQ(pane.Lines(), expected);
    EXPECT_EQ(pane.ShownLineCount(), 0);
    EXPECT_EQ(waiting.count(), 1);
    EXPECT_EQ(pane.Flush(), 2000);
    EXPECT_EQ(pane.ShownLineCount(), 2000);
    EXPECT_EQ(pane.Flush(), 0);
    pane.AppendLine("not yet shown");
    EXPECT_EQ(waiting.count(), 2);
    pane.Clear();
    EXPECT_EQ(pane.LineCount(), 0);
    EXPECT_EQ(pane.ShownLineCount(), 0);
    EXPECT_EQ(pane.Flush(), 0);
    EXPECT_TRUE(pane.Lines().isEmpty());
    pane.AppendLine("after the clear");
    EXPECT_EQ(waiting.count(), 3);
}

// Records the viewport's paint events.
struct PaintLog : QObject {
    std::vector<QRegion> regions;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
};

TEST_F(PaneTest, AppendingCostsNoPaintAndAFrameRepaintsOnlyTheRowsThatChanged) {
    Fill(3);
    PaintLog log;
    pane.viewport()->installEventFilter(&log);

    // Lines appended one at a time, with the loop running between them as under a flood.
    for (int i = 0; i < 2; ++i) {
        pane.AppendLine(Numbered(pane.LineCount()));
        QApplication::processEvents();
    }
    EXPECT_TRUE(log.regions.empty()) << "appending painted";
    pane.Flush();
    QApplication::processEvents();
    ASSERT_EQ(log.regions.size(), 1u);
    QRegion painted;
    for (const QRegion& r : log.regions) painted += r;
    EXPECT_EQ(painted.boundingRect(), pane.LineRect(3).united(pane.LineRect(4)))
        << "the pane is not full yet: only the two new rows change";

    // Full and following: one more line moves the old rows up and paints the new one.
    Fill(Rows() * 3);
    log.regions.clear();
    pane.AppendLine("one more");
    pane.Flush();
    QApplication::processEvents();
    ASSERT_EQ(log.regions.size(), 1u);
    int paintedArea = 0;
    for (const QRect& r : log.regions[0]) paintedArea += r.width() * r.height();
    const QSize view = pane.viewport()->size();
    EXPECT_LE(paintedArea, view.width() * view.height() / 4)
        << "scrolling by a line must not repaint the whole view";
    EXPECT_TRUE(log.regions[0].contains(pane.LineRect(pane.LineCount() - 1)));

    // Once the slider is as small as it gets, following costs the scroll bar no paint at all.
    Fill(5000);
    PaintLog bar;
    pane.verticalScrollBar()->installEventFilter(&bar);
    for (int i = 0; i < 10; ++i) Fill(1);
    EXPECT_TRUE(bar.regions.empty()) << bar.regions.size() << " scroll bar paints";
}

// Rows are moved on screen rather than painted again: what the screen shows must still be what
// a full painting gives, frame after frame, before and after the pane fills up.
// The same goes for the scroll bar, which repaints only when its look changes: while the pane
// fills, once the slider has reached its smallest size, and when the user scrolls.
TEST_F(PaneTest, MovedRowsAndAQuietScrollBarLookExactlyAsIfPaintedAfresh) {
    auto frame = [&](int n, int seq) {
        // Descenders ("Change", "Aftertouch") reach the bottom of a row.
        for (int i = 0; i < n; ++i)
            pane.AppendLine(
                MonitorLine(seq % 2 ? 0xB3 : 0xA1, 7, static_cast<std::uint8_t>(i), seq));
        pane.Flush();
        QApplication::processEvents();
        const QImage onScreen =
            window.screen()->grabWindow(window.winId()).toImage().copy(pane.geometry());
        const QImage painted = pane.grab().toImage();
        return onScreen.convertToFormat(QImage::Format_RGB32) ==
               painted.convertToFormat(QImage::Format_RGB32);
    };
    for (int seq = 0; seq < 40; ++seq)
        ASSERT_TRUE(frame(1 + seq % 3, seq)) << "while filling, frame " << seq;
    ASSERT_TRUE(frame(5000, 0));
    for (int seq = 0; seq < 5; ++seq)
        ASSERT_TRUE(frame(1 + seq % 3, seq)) << "slider at its smallest, frame " << seq;
    QTest::keyClick(&pane, Qt::Key_PageUp);
    for (int seq = 0; seq < 5; ++seq) ASSERT_TRUE(frame(500, seq)) << "scrolled up, frame " << seq;
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_PageUp, Qt::Key_Down, Qt::Key_PageDown, Qt::Key_End}) {
        QTest::keyClick(&pane, key);
        ASSERT_TRUE(frame(0, 0)) << "after key " << key;
    }
}

// Each way a user scrolls up; End brings the view back to the bottom.
struct ScrollUp {
    const char* how;
    std::function<void(MonitorPane&)> act;
};

const ScrollUp kScrollUps[] = {
    {"Page Up", [](MonitorPane& p) { QTest::keyClick(&p, Qt::Key_PageUp); }},
    {"mouse wheel",
     [](MonitorPane& p) {
         const QPointF at(10, 10);
         QWheelEvent wheel(at, p.viewport()->mapToGlobal(at), {}, {0, 120}, Qt::NoButton, {},
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(p.viewport(), &wheel);
     }},
    {"scroll bar arrow",
     [](MonitorPane& p) {
         p.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
     }},
};

TEST_F(PaneTest, NewLinesScrollIntoViewOnlyWhileTheViewIsAtTheBottom) {
    for (const ScrollUp& scroll : kScrollUps) {
        SCOPED_TRACE(scroll.how);
        pane.Clear();
        Fill(100);
        ASSERT_TRUE(pane.FollowsNewLines());
        ASSERT_EQ(pane.FirstVisibleLine(), Bottom());

        scroll.act(pane);
        const int readingAt = pane.FirstVisibleLine();
        ASSERT_LT(readingAt, Bottom());
        for (int frame = 0; frame < 5; ++frame) Fill(200);
        EXPECT_EQ(pane.FirstVisibleLine(), readingAt) << "the view stays where the user put it";
        EXPECT_FALSE(pane.FollowsNewLines());

        QTest::keyClick(&pane, Qt::Key_End);
        Fill(10);
        EXPECT_TRUE(pane.FollowsNewLines());
        EXPECT_EQ(pane.FirstVisibleLine(), Bottom());
    }
}

// What moves the view without the user: the pane keeps following through each of them.
struct NotAScroll {
    const char* what;
    std::function<void(MonitorPane&)> act;
};

const NotAScroll kNotScrolls[] = {
    // The horizontal scroll bar appears and takes a row from the view.
    {"a line wider than the view", [](MonitorPane& p) { p.AppendLine(QString(600, u'F')); }},
    {"the pane grows", [](MonitorPane& p) { p.resize(p.width() + 40, p.height() + 50); }},
    {"the pane shrinks", [](MonitorPane& p) { p.resize(p.width() - 40, p.height() - 50); }},
    {"a larger font",
     [](MonitorPane& p) {
         QFont font = p.font();
         font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() + 4 : 15);
         p.setFont(font);
     }},
    // "LIMPAR" after the user scrolled up: the first lines after it are followed again.
    {"cleared after scrolling up",
     [](MonitorPane& p) {
         QTest::keyClick(&p, Qt::Key_PageUp);
         p.Clear();
     }},
};

TEST_F(PaneTest, OnlyTheUserScrollingStopsTheViewFollowing) {
    for (const NotAScroll& change : kNotScrolls) {
        SCOPED_TRACE(change.what);
        pane.setFont(window.font());
        pane.setGeometry(8, 8, 289, 192);
        pane.Clear();
        Fill(100);
        ASSERT_EQ(pane.FirstVisibleLine(), Bottom());

        change.act(pane);
        Fill(1);
        Fill(50);
        EXPECT_TRUE(pane.FollowsNewLines());
        EXPECT_EQ(pane.FirstVisibleLine(), Bottom());
        const QRect last = pane.LineRect(pane.LineCount() - 1);
        EXPECT_LE(last.bottom(), pane.viewport()->height()) << "the newest line is in view";
    }
}

TEST_F(PaneTest, AnyPartOfAMillionLinesShowsExactlyAsAPaneHoldingOnlyThoseLines) {
    for (int i = 0; i < 1'000'000; ++i) pane.AppendLine(Numbered(i));
    pane.Flush();
    MonitorPane reference;
    reference.setFont(pane.font());
    reference.resize(pane.size());
    reference.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reference));
    for (int top : {0, 123'457, 500'000, Bottom()}) {
        SCOPED_TRACE(top);
        pane.verticalScrollBar()->setValue(top);
        ASSERT_EQ(pane.FirstVisibleLine(), top);
        reference.Clear();
        for (int i = top; i < std::min(top + Rows() + 2, pane.LineCount()); ++i)
            reference.AppendLine(Numbered(i));
        reference.Flush();
        reference.verticalScrollBar()->setValue(0);
        EXPECT_EQ(pane.viewport()->grab().toImage(), reference.viewport()->grab().toImage());
    }
}

TEST_F(PaneTest, MouseSelectsWholeLinesAndCtrlCCopiesThem) {
    Fill(50);
    const int top = pane.FirstVisibleLine();
    auto rowCentre = [&](int row) { return pane.LineRect(top + row).center(); };
    auto copied = [&] {
        QApplication::clipboard()->clear();
        QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    };
    auto lines = [&](int from, int to) {
        QStringList list;
        for (int i = from; i <= to; ++i) list << Numbered(i);
        return list.join('\n');
    };

    QTest::mouseClick(pane.viewport(), Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(copied(), lines(top + 2, top + 2));

    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(5));
    EXPECT_EQ(copied(), lines(top + 2, top + 5));

    // A drag upwards from row 6 to row 1.
    QTest::mousePress(pane.viewport(), Qt::LeftButton, {}, rowCentre(6));
    QMouseEvent move(QEvent::MouseMove, rowCentre(1), pane.viewport()->mapToGlobal(rowCentre(1)),
                     Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(pane.viewport(), &move);
    QTest::mouseRelease(pane.viewport(), Qt::LeftButton, {}, rowCentre(1));
    EXPECT_EQ(copied(), lines(top + 1, top + 6));

    QTest::keyClick(&pane, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(copied(), lines(0, 49));
    EXPECT_EQ(pane.SelectedText(), lines(0, 49));
}

std::unique_ptr<TMyMidiEvent> Note(std::uint8_t status, std::uint8_t d1, std::uint32_t time) {
    return test::ShortEvent(status, d1, 64, time);
}

// Paused, lines go on being kept and counted but none is shown and nothing asks for a flush;
// going on asks for one, which shows them all. The menu's entry says which it will do.
TEST_F(PaneTest, PausedTheViewStandsStillWhileLinesAreKeptAndContinuingShowsThem) {
    KeptSysex kept;
    CaptureMenu capture(&pane, &kept, [] { return QString(); });
    Fill(10);
    QSignalSpy waiting(&pane, &MonitorPane::LinesWaiting);
    capture.PauseAction()->trigger();
    EXPECT_TRUE(pane.Paused());
    EXPECT_EQ(capture.PauseAction()->text(), "Continuar");
    for (int i = 0; i < 3000; ++i)
        pane.AppendMessage(*Note(0x90, static_cast<std::uint8_t>(i & 0x7F), i));
    EXPECT_EQ(pane.Flush(), 0);
    EXPECT_EQ(pane.ShownLineCount(), 10);
    EXPECT_EQ(pane.LineCount(), 3010);
    EXPECT_EQ(pane.verticalScrollBar()->maximum(), std::max(0, 10 - Rows()));
    const int askedWhilePaused = waiting.count();  // at most the one first waiting line
    EXPECT_LE(askedWhilePaused, 1);
    capture.PauseAction()->trigger();
    EXPECT_FALSE(pane.Paused());
    EXPECT_EQ(capture.PauseAction()->text(), "Pausar");
    EXPECT_EQ(waiting.count(), askedWhilePaused + 1);
    EXPECT_EQ(pane.Flush(), 3000);
    EXPECT_EQ(pane.FirstVisibleLine(), 3010 - Rows());  // it followed, as before the pause
}

// Find reaches every shown line, those on the history file too, in both directions and
// around the ends, letters in either case; the line found is selected and brought into view.
TEST_F(PaneTest, FindReachesEveryLineAndShowsTheOneFound) {
    pane.SetHistoryLimits(1, &OpenHistoryFile);  // every full block goes to the file
    const int count = 3 * static_cast<int>(LineStore::kLinesPerBlock) + 50;
    const std::vector<int> controllers = {100, 5000, count - 3};
    for (int i = 0; i < count; ++i) {
        const bool cc = std::find(controllers.begin(), controllers.end(), i) != controllers.end();
        pane.AppendMessage(*Note(cc ? 0xB5 : 0x90, static_cast<std::uint8_t>(i & 0x7F), i));
    }
    pane.Flush();
    ASSERT_GT(pane.Store().FileBytes(), 0u);
    struct Row {
        const char* text;
        int from;
        bool forward;
        int found;
    };
    const Row rows[] = {
        {"control change", 0, true, 100},
        {" B5 ", 101, true, 5000},  // the status column; a time stamp may end in B5 too
        {" b5 ", 5001, true, count - 3},
        {" B5 ", count - 2, true, 100},  // around the end
        {" B5 ", 4999, false, 100},
        {" B5 ", 99, false, count - 3},  // around the start
        {"Note On", count - 1, true, count - 1},
        {"nothing like it", 0, true, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(pane.FindLine(row.text, row.from, row.forward), row.found);
    }
    KeptSysex kept;
    CaptureMenu capture(&pane, &kept, [] { return QString(); });
    capture.FindAction()->trigger();
    capture.FindBar()->findChild<QLineEdit*>()->setText("control");
    pane.SelectLines(200, 200);
    ASSERT_TRUE(capture.FindNext(true));
    EXPECT_EQ(pane.Selection(), std::make_pair(5000, 5000));
    EXPECT_FALSE(pane.FollowsNewLines());
    EXPECT_LE(pane.FirstVisibleLine(), 5000);
    EXPECT_GT(pane.FirstVisibleLine() + Rows(), 5000);
    ASSERT_TRUE(capture.FindNext(false));
    EXPECT_EQ(pane.Selection(), std::make_pair(100, 100));
    capture.FindBar()->findChild<QLineEdit*>()->setText("F7 F7 F7");
    EXPECT_FALSE(capture.FindNext(true));
    EXPECT_EQ(pane.Selection(), std::make_pair(100, 100));
    capture.FindBar()->close();
}

// A line's tooltip: what the describer gives, then the time since the line before in whole
// milliseconds (the input's stamps), for message lines and block lines alike.
TEST_F(PaneTest, ALinesTooltipGivesTheTimeSinceTheLineBefore) {
    pane.AppendMessage(*Note(0x90, 60, 100));
    pane.AppendMessage(*Note(0x80, 60, 103));
    pane.AppendMessage(*Note(0xF8, 0, 1103));
    TMyMidiEvent block;
    block.MidiMessage = 0xF0;
    block.SysexLength = 3;
    block.Sysex = std::make_unique<std::uint8_t[]>(3);
    block.Sysex[0] = 0xF0;
    block.Sysex[1] = 0x7E;
    block.Sysex[2] = 0xF7;
    block.Time = 1200;
    pane.AppendMessage(block);
    pane.AppendMessage(*Note(0x90, 61, 5));  // the input was opened again: stamps start anew
    pane.AppendLine("a line of text");
    pane.Flush();
    const QStringList expected = {
        "Primeira linha",
        "3 ms desde a linha anterior",
        "1000 ms desde a linha anterior",
        "97 ms desde a linha anterior",
        "-1195 ms desde a linha anterior",
        "",
    };
    for (int line = 0; line < expected.size(); ++line)
        EXPECT_EQ(pane.LineToolTip(line), expected[line]) << "line " << line;
    pane.DescribeLine = [](int line) {
        return line == 1 ? QStringLiteral("Note Off C4") : QString();
    };
    EXPECT_EQ(pane.LineToolTip(1), "Note Off C4\n3 ms desde a linha anterior");
    // Hovering shows it.
    const QPoint at = pane.LineRect(1).center();
    QHelpEvent help(QEvent::ToolTip, at, pane.viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane.viewport(), &help);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QToolTip::text() == pane.LineToolTip(1); }, 2000))
        << QToolTip::text().toStdString();
}

}  // namespace

}  // namespace traqueta
