// The live input monitor: one trimmed line per incoming message, the velocity meter, "LIMPAR"
// and the "LINK" pass-through, all through the fake driver's thread and the message pump.
#include <QImage>
#include <QScrollBar>

#include <functional>
#include <limits>

#include "monitor/MonitorSession.h"
#include "monitor/Monprocs.h"
#include "tests/app/FormFixture.h"

namespace traqueta {

namespace {

QString LineFor(DWORD packed, std::uint32_t time) {
    TMyMidiEvent event;
    event.MidiMessage = static_cast<std::uint8_t>(packed);
    event.Data1 = static_cast<std::uint8_t>(packed >> 8);
    event.Data2 = static_cast<std::uint8_t>(packed >> 16);
    event.Time = time;
    return QString::fromStdString(MidiEventToMonitorText(event)).trimmed();
}

class MonitorTest : public FormFixture {};

// Each row arrives after the one before; the meter holds the last qualifying non-zero value.
struct MeterRow {
    const char* what;
    DWORD message;
    int meter;
};

const MeterRow kMeterRows[] = {
    {"Note On 64 moves it", Pack(0x90, 60, 64), 64},
    {"Note Off leaves it", Pack(0x80, 60, 90), 64},
    {"Note On with velocity 0 leaves it", Pack(0x91, 62, 0), 64},
    {"Program Change leaves it", Pack(0xC0, 5), 64},
    {"Pitch Bend leaves it", Pack(0xE0, 0, 0x50), 64},
    {"Key pressure leaves it", Pack(0xA0, 60, 0x30), 64},
    {"Control Change 10 moves it", Pack(0xB0, 7, 10), 10},
    {"Control Change 0 leaves it", Pack(0xB3, 7, 0), 10},
    {"Song Position moves it: not a Note On display", Pack(0xF2, 0x10, 0x02), 2},
    {"Note On 127 fills the frame", Pack(0x9F, 1, 127), 127},
};

TEST_F(MonitorTest, EveryMessageAddsItsLineAndOnlyQualifyingOnesMoveTheMeter) {
    Start();
    int lines = 0;
    for (const MeterRow& row : kMeterRows) {
        SCOPED_TRACE(row.what);
        const auto time = static_cast<std::uint32_t>(1000 + lines);
        fake.SendShort(0, row.message, time);
        ASSERT_TRUE(WaitForInputShown(++lines));
        EXPECT_EQ(form->Monitor_IN->Lines().back(), LineFor(row.message, time));
        EXPECT_EQ(form->Lbl_PICO->text(), QString("Velocity %1").arg(row.meter));
        EXPECT_EQ(form->SP_Verde->width(), row.meter);
        EXPECT_EQ(form->Lbl_PICO->geometry().right() + 1, 164);  // grows to the left
    }
    fake.SendSysex(0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
    ASSERT_TRUE(WaitForInputShown(++lines));
    EXPECT_EQ(form->Monitor_IN->Lines().back(),
              "Sysex (6): F0 7E 7F 06 01 F7");  // no trailing blank
    EXPECT_EQ(form->SP_Verde->width(), 127);
    EXPECT_EQ(form->Monitor_IN->Lines().size(), lines);
}

// Within a burst the meter moves once a frame; once the burst's lines are on screen it shows
// the burst's last qualifying value, whatever came after that.
TEST_F(MonitorTest, AfterABurstTheMeterShowsItsLastQualifyingValue) {
    Start();
    constexpr int kMessages = 300;
    for (int i = 0; i < kMessages; ++i)
        fake.SendShort(0, Pack(0x90, 60, static_cast<std::uint8_t>(1 + i % 127)), i);
    fake.SendShort(0, Pack(0x80, 60, 120), kMessages);  // Note Off: leaves it
    ASSERT_TRUE(WaitForInputShown(kMessages + 1));
    const int last = 1 + (kMessages - 1) % 127;
    EXPECT_EQ(form->Lbl_PICO->text(), QString("Velocity %1").arg(last));
    EXPECT_EQ(form->SP_Verde->width(), last);
    EXPECT_EQ(form->Lbl_PICO->geometry().right() + 1, 164);
}

TEST_F(MonitorTest, FilteredRealTimeMessagesNeverReachThePane) {
    Start();
    fake.SendShort(0, Pack(0xFE), 1);  // Active Sensing
    fake.SendShort(0, Pack(0xF8), 2);  // Timing Clock
    fake.SendShort(0, Pack(0xFA), 3);  // Start: not filtered
    ASSERT_TRUE(WaitForInputLines(1));
    fake.WaitIdle();
    QTest::qWait(30);
    EXPECT_EQ(form->Monitor_IN->Lines(), QStringList({LineFor(Pack(0xFA), 3)}));
}

TEST_F(MonitorTest, LimparEmptiesTheInputPaneAndResetsTheMeterOnly) {
    Start();
    fake.SendShort(0, Pack(0x90, 60, 99), 1);
    fake.SendShort(0, Pack(0x80, 60, 0), 2);
    ASSERT_TRUE(WaitForInputLines(2));
    Press(form->Shape39, {7, 50});  // one line each way in the sent pane
    Release(form->Shape39, {7, 50});
    ASSERT_EQ(form->Monitor_OUT->LineCount(), 2);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(form->Monitor_IN->LineCount(), 0);
    EXPECT_EQ(form->Monitor_IN->ShownLineCount(), 0);
    EXPECT_EQ(form->Lbl_PICO->text(), "Velocity 0");
    EXPECT_EQ(form->SP_Verde->width(), 0);
    EXPECT_EQ(form->Monitor_OUT->LineCount(), 2);

    fake.SendShort(0, Pack(0x90, 61, 5), 3);  // later lines start the pane afresh
    ASSERT_TRUE(WaitForInputLines(1));
    EXPECT_EQ(form->Monitor_IN->Lines(), QStringList({LineFor(Pack(0x90, 61, 5), 3)}));
}

// While messages keep arriving, a user who scrolled up to read keeps the view where they put
// it; back at the bottom, the view follows the new lines again.
TEST_F(MonitorTest, ScrollingUpStopsFollowingTheFlowAndEndResumesIt) {
    Start();
    MonitorPane& pane = *form->Monitor_IN;
    int sent = 0;
    auto send = [&](int count) {
        for (int i = 0; i < count; ++i, ++sent)
            fake.SendShort(0, Pack(0x90, static_cast<std::uint8_t>(sent % 128), 1), sent);
        return QTest::qWaitFor([&] { return pane.ShownLineCount() >= sent; }, 5000);
    };
    ASSERT_TRUE(send(100));
    ASSERT_TRUE(pane.FollowsNewLines());

    pane.setFocus();
    QTest::keyClick(&pane, Qt::Key_PageUp);
    const int readingAt = pane.FirstVisibleLine();
    ASSERT_LT(readingAt, 100 - pane.verticalScrollBar()->pageStep());
    for (int burst = 0; burst < 5; ++burst) {
        ASSERT_TRUE(send(50));
        EXPECT_EQ(pane.FirstVisibleLine(), readingAt) << "burst " << burst;
    }

    QTest::keyClick(&pane, Qt::Key_End);
    ASSERT_TRUE(send(20));
    EXPECT_TRUE(pane.FollowsNewLines());
    EXPECT_EQ(pane.FirstVisibleLine(), sent - pane.verticalScrollBar()->pageStep());
    EXPECT_EQ(pane.Lines().back(),
              LineFor(Pack(0x90, static_cast<std::uint8_t>((sent - 1) % 128), 1),
                      static_cast<std::uint32_t>(sent - 1)));
}

// The window's frame clock keeps the input pane's pace, and its step takes whatever waits in
// the pump; the pump is prompt while "LINK" forwards the input.
TEST_F(MonitorTest, TheClockKeepsThePanesPaceAndIsPromptWhileLinkIsTicked) {
    Start();
    FrameClock& clock = window->Clock();
    MonitorPane& pane = *form->Monitor_IN;
    EXPECT_EQ(clock.Frame(), FrameClock::kFrame);
    for (int i = 0; i < 200; ++i) pane.AppendLine(QString::number(i));
    clock.Step();
    EXPECT_EQ(clock.Frame(), FrameClock::kFloodFrame);
    pane.AppendLine("one more");
    clock.Step();
    EXPECT_EQ(clock.Frame(), FrameClock::kFrame);

    fake.SendShort(0, Pack(0x90, 60, 1), 1);
    fake.WaitIdle();  // its notice waits in the pump; the loop has not run since
    clock.Step();
    EXPECT_EQ(pane.ShownLineCount(), 202);
    EXPECT_EQ(pane.Lines().back(), LineFor(Pack(0x90, 60, 1), 1));
    EXPECT_EQ(form->Lbl_PICO->text(), "Velocity 1");

    EXPECT_FALSE(clock.Prompt());
    form->CHK_LINK->click();
    EXPECT_TRUE(clock.Prompt());
    form->CHK_LINK->click();
    EXPECT_FALSE(clock.Prompt());
}

TEST_F(MonitorTest, LinkForwardsEachMessageOnceUnchangedInOrder) {
    Start();
    form->CHK_LINK->click();
    const std::vector<DWORD> shorts = {Pack(0x90, 60, 100), Pack(0xB5, 74, 3), Pack(0xC2, 9),
                                       Pack(0xE0, 0x7F, 0x7F), Pack(0x80, 60, 64)};
    const std::vector<std::uint8_t> sysex = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0xF7};
    for (std::size_t i = 0; i < shorts.size(); ++i) {
        fake.SendShort(0, shorts[i], static_cast<std::int64_t>(i));
        if (i == 2) fake.SendSysex(0, sysex);
    }
    ASSERT_TRUE(WaitForInputLines(6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.LongMessages(0).size() == 1; }));
    EXPECT_EQ(fake.ShortMessages(0), shorts);
    EXPECT_EQ(fake.LongMessages(0), std::vector<std::vector<std::uint8_t>>{sysex});
    EXPECT_TRUE(OpenErrorBoxes().empty());

    // Unticked: from the next message on nothing goes out.
    form->CHK_LINK->click();
    fake.SendShort(0, Pack(0x90, 1, 1), 9);
    ASSERT_TRUE(WaitForInputLines(7));
    EXPECT_EQ(fake.ShortMessages(0).size(), shorts.size());
}

// A note LINK started on an output is ended there when forwarding to it stops, however it
// stops; a note already ended gets nothing more.
struct StopRow {
    const char* how;
    std::function<void(TForm2&)> stop;
};

const StopRow kStopRows[] = {
    {"LINK unticked", [](TForm2& f) { f.CHK_LINK->click(); }},
    {"another output chosen",
     [](TForm2& f) {
         f.LB_Outputs->setCurrentRow(1);
         f.LB_OutputsClick(f.LB_Outputs);
     }},
    {"window closed", [](TForm2& f) { f.close(); }},
};

class LinkStopTest : public FormFixture, public ::testing::WithParamInterface<int> {};

TEST_P(LinkStopTest, NotesLinkLeftSoundingEndOnTheirOutput) {
    const StopRow& row = kStopRows[GetParam()];
    SCOPED_TRACE(row.how);
    Start({"Out A", "Out B"});
    form->CHK_LINK->click();
    const std::vector<DWORD> in = {Pack(0x90, 60, 100), Pack(0x93, 64, 1),  Pack(0x90, 62, 90),
                                   Pack(0x80, 62, 64),  Pack(0x95, 70, 80), Pack(0x95, 70, 0),
                                   Pack(0x9A, 36, 50),  Pack(0xBA, 123, 0)};
    for (std::size_t i = 0; i < in.size(); ++i)
        fake.SendShort(0, in[i], static_cast<std::int64_t>(i));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.ShortMessages(0).size() == in.size(); }));
    row.stop(*form);
    std::vector<DWORD> expected = in;
    expected.push_back(Pack(0x80, 60, 0));
    expected.push_back(Pack(0x83, 64, 0));
    EXPECT_EQ(fake.ShortMessages(0), expected);
    EXPECT_TRUE(fake.ShortMessages(1).empty());
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryWay, LinkStopTest, ::testing::Values(0, 1, 2));

// A source repeating one message is not a loop, however long it goes on: LINK stays ticked and
// every message goes out once, in order.
TEST_F(MonitorTest, LinkForwardsASourceThatRepeatsOneMessage) {
    Start();
    form->CHK_LINK->click();
    constexpr int kMessages = 400;  // at about 200 a second
    for (int i = 0; i < kMessages; ++i) {
        fake.SendShort(0, Pack(0xB0, 7, 100), i * 5);
        QTest::qWait(5);
    }
    ASSERT_TRUE(WaitForInputLines(kMessages));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.ShortMessages(0).size() == kMessages; }))
        << fake.ShortMessages(0).size() << " forwarded";
    EXPECT_EQ(fake.ShortMessages(0), std::vector<DWORD>(kMessages, Pack(0xB0, 7, 100)));
    EXPECT_TRUE(form->CHK_LINK->isChecked());
    EXPECT_EQ(form->Lbl_StatusOUT->text(), "");
}

TEST_F(MonitorTest, LinkListsTheLineBeforeSendingSoARefusedSendStillShowsIt) {
    Start();
    form->CHK_LINK->click();
    fake.Fail("midiOutShortMsg", MIDIERR_NOTREADY);
    fake.SendShort(0, Pack(0x90, 60, 70), 1);
    ASSERT_TRUE(WaitForInputShown(1));
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }));
    EXPECT_EQ(form->Monitor_IN->Lines(), QStringList({LineFor(Pack(0x90, 60, 70), 1)}));
    EXPECT_EQ(form->SP_Verde->width(), 70);
    EXPECT_TRUE(fake.ShortMessages(0).empty());
}

// The fault this guards: with "LINK" ticked and no output, each message used to open another
// nested modal box until the stack overflowed.
TEST_F(MonitorTest, LinkWithoutOutputDevicesShowsOneErrorBoxWhileTheLinesKeepArriving) {
    Start({});  // no output device
    form->CHK_LINK->click();
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i)
        fake.SendShort(0, Pack(0x90, static_cast<std::uint8_t>(i % 128), 1 + i % 100), i);
    ASSERT_TRUE(WaitForInputShown(kMessages));
    ASSERT_TRUE(QTest::qWaitFor([] { return !OpenErrorBoxes().empty(); }));
    QTest::qWait(30);
    ASSERT_EQ(OpenErrorBoxes().size(), 1u);
    EXPECT_EQ(OpenErrorBoxes()[0]->text(), "MIDI Output device not open");
    EXPECT_EQ(form->Lbl_PICO->text(), QString("Velocity %1").arg(1 + (kMessages - 1) % 100));

    // There is no output device at all, and the list says so: once the box is closed, further
    // messages raise no new one.
    EXPECT_EQ(form->LB_Outputs->item(0)->text(), "Nenhuma interface MIDI de output encontrada");
    OpenErrorBoxes()[0]->accept();
    fake.SendShort(0, Pack(0x90, 1, 1), kMessages);
    ASSERT_TRUE(WaitForInputLines(kMessages + 1));
    QTest::qWait(30);
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

TEST_F(MonitorTest, LinkToAnOutputThatVanishedShowsTheDriversRefusalAgainAfterEachBox) {
    Start({"Out A"});
    form->CHK_LINK->click();
    fake.SetOutputPresent(0, false);  // gone before the poll has noticed
    for (int round = 0; round < 2; ++round) {
        fake.SendShort(0, Pack(0x90, 1, 1), round);
        ASSERT_TRUE(WaitForInputLines(round + 1));
        ASSERT_TRUE(QTest::qWaitFor([] { return OpenErrorBoxes().size() == 1; }));
        EXPECT_FALSE(OpenErrorBoxes()[0]->text().isEmpty());
        OpenErrorBoxes()[0]->accept();
        QTest::qWait(10);
    }
}

// Losses are counted and shown beside the pane's heading, never as lines in it; "LIMPAR"
// starts the count again.
TEST_F(MonitorTest, LostMessagesAndSysexBytesAreShownUntilCleared) {
    Create({"In A"}, {"Out A"});
    form->MidiInput1->SetCapacity(1);
    form->MidiInput1->SetSysexBufferCount(1);
    ShowAndActivate();
    EXPECT_EQ(form->Lbl_Perdas->text(), "");
    // The handler runs on the main thread only when we let it, so the ring of one fills.
    fake.SendShort(0, Pack(0x90, 1, 1), 1);
    fake.SendShort(0, Pack(0x90, 2, 1), 2);                   // lost: ring full
    fake.SendSysex(0, std::vector<std::uint8_t>(100, 0x10));  // lost with its 100 bytes
    fake.SendSysex(0, std::vector<std::uint8_t>(50, 0x20));   // no buffer left: 50 bytes
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->LostMessages() == 3; }));
    EXPECT_EQ(form->LostBytes(), 150u);
    // Shown at most once a frame: the last count comes by the frame's end.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return form->Lbl_Perdas->text() == "PERDAS: 3 (150 bytes)";
    })) << form->Lbl_Perdas->text().toStdString();
    EXPECT_EQ(form->Monitor_IN->Lines(), QStringList({LineFor(Pack(0x90, 1, 1), 1)}));

    // The header the full ring refused went back: system-exclusive input still arrives.
    fake.SendSysex(0, {0xF0, 0x01, 0xF7}, 9);
    ASSERT_TRUE(WaitForInputLines(2));
    EXPECT_EQ(form->Monitor_IN->Lines().back(), "Sysex (3): F0 01 F7");

    form->Button1->click();
    EXPECT_EQ(form->Lbl_Perdas->text(), "");
    EXPECT_EQ(form->LostMessages(), 0u);
}

// A system that drops messages without saying how many (the ALSA sequencer, for a reader that
// fell behind) makes the count a lower bound: the label, its tooltip and a saved capture's
// header say so until "LIMPAR".
TEST_F(MonitorTest, ALossOfUnknownSizeMakesTheCountALowerBoundUntilCleared) {
    Start();
    fake.SendShort(0, Pack(0x90, 1, 1), 1);
    fake.SendUncountedLoss(0);
    fake.SendShort(0, Pack(0x90, 2, 1), 3);
    ASSERT_TRUE(WaitForInputLines(2));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return form->Lbl_Perdas->text() == QString::fromUtf8("PERDAS: \u2265 1");
    })) << form->Lbl_Perdas->text().toStdString();
    EXPECT_TRUE(form->Lbl_Perdas->toolTip().contains("pelo menos 1 (0 bytes)"))
        << form->Lbl_Perdas->toolTip().toStdString();
    EXPECT_TRUE(form->CaptureHeader().contains(QString::fromUtf8("PERDAS: \u2265 1 (0 bytes)")))
        << form->CaptureHeader().toStdString();

    form->Button1->click();
    EXPECT_EQ(form->Lbl_Perdas->text(), "");
    EXPECT_FALSE(form->LossesAtLeast());
    EXPECT_TRUE(form->CaptureHeader().contains("PERDAS: 0 (0 bytes)"));
}

// A block that ended without F7 keeps the line any block has, but is drawn in red with a tooltip
// that says so, and counts as at least one loss (label, tooltip, saved header) until "LIMPAR".
// A block still in progress when its device goes away is cut there.
TEST_F(MonitorTest, ABlockThatEndedWithoutF7IsMarkedAndCountedUntilCleared) {
    Start();
    MonitorPane* pane = form->Monitor_IN;
    fake.SendSysex(0, {0xF0, 0x01, 0xF7}, 1);
    fake.SendSysex(0, {0xF0, 0x01, 0x02}, 2);  // the rest never came
    fake.SendShort(0, Pack(0x90, 1, 1), 3);
    ASSERT_TRUE(WaitForInputLines(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->ShownLineCount() == 3; }));
    EXPECT_EQ(pane->LineText(1), "Sysex (3): F0 01 02");
    EXPECT_FALSE(pane->Incomplete(0));
    EXPECT_TRUE(pane->Incomplete(1));
    EXPECT_FALSE(pane->Incomplete(2));
    EXPECT_TRUE(pane->LineToolTip(1).contains("incompleto: terminou sem F7"))
        << pane->LineToolTip(1).toStdString();
    EXPECT_FALSE(pane->LineToolTip(0).contains("incompleto"));
    EXPECT_EQ(form->Lbl_Perdas->text(), QString::fromUtf8("PERDAS: \u2265 1"));
    EXPECT_TRUE(form->Lbl_Perdas->toolTip().contains("marcados em vermelho no painel: 1"))
        << form->Lbl_Perdas->toolTip().toStdString();
    EXPECT_TRUE(form->CaptureHeader().endsWith(", sysex sem F7: 1"))
        << form->CaptureHeader().toStdString();
    // Red is drawn on the cut block's row only.
    const QImage shot = pane->viewport()->grab().toImage();
    auto redPixels = [&](int line) {
        const QRect row = pane->LineRect(line) & shot.rect();
        int red = 0;
        for (int y = row.top(); y <= row.bottom(); ++y)
            for (int x = row.left(); x <= row.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 120 && c.green() < 90 && c.blue() < 90) ++red;
            }
        return red;
    };
    EXPECT_EQ(redPixels(0), 0);
    EXPECT_GT(redPixels(1), 20);
    EXPECT_EQ(redPixels(2), 0);

    form->Button1->click();
    EXPECT_EQ(form->Lbl_Perdas->text(), "");
    EXPECT_EQ(form->CutBlocks(), 0u);

    // A piece that filled its buffer may go on; its device going away cuts it.
    std::vector<std::uint8_t> piece(MonitorSession::kSysexBufferSize, 0x11);
    piece.front() = 0xF0;
    fake.SendSysex(0, piece, 4);
    ASSERT_TRUE(WaitForInputLines(1));
    EXPECT_FALSE(pane->Incomplete(0));
    fake.SetInputPresent(0, false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->Incomplete(0); }, 5000));
    EXPECT_EQ(form->CutBlocks(), 1u);
}

// The filter hides Timing Clock and Active Sensing from the pane, but not from the user: they
// are counted beside it, and "LIMPAR" starts the count again.
TEST_F(MonitorTest, HiddenClockAndActiveSensingAreCountedBesideThePaneUntilCleared) {
    Start();
    const auto tip = [&] { return form->Lbl_Perdas->toolTip(); };
    EXPECT_TRUE(tip().endsWith("nenhum")) << tip().toStdString();
    for (int i = 0; i < 1234; ++i) fake.SendShort(0, 0xF8, 1);
    for (int i = 0; i < 3; ++i) fake.SendShort(0, 0xFE, 2);
    fake.SendShort(0, Pack(0x90, 60, 1), 3);
    ASSERT_TRUE(WaitForInputShown(1));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return tip().endsWith(QString::fromUtf8(": F8: 1 234 \u00B7 FE: 3"));
    })) << tip().toStdString();
    EXPECT_EQ(form->Monitor_IN->Lines().size(), 1);  // the note only
    EXPECT_EQ(form->Lbl_Perdas->text(), "");         // hidden is not lost
    EXPECT_EQ(form->HiddenMessages().Clock, 1234u);

    form->Button1->click();
    EXPECT_TRUE(tip().endsWith("nenhum")) << tip().toStdString();
    fake.SendShort(0, 0xFE, 4);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return tip().endsWith(QString::fromUtf8(": F8: 0 \u00B7 FE: 1"));
    })) << tip().toStdString();
}

// Up to the largest counts, the heading, the loss count and the hidden count never overlap,
// stay inside the pane's width, and are exact while the room allows.
TEST_F(MonitorTest, CountsStayReadableBesideTheHeadingAtTheWidestFigures) {
    Start();
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        std::uint64_t lost, bytes, clock, sensing;
        const char* lossText;    // nullptr: any form that fits
        const char* hiddenText;  // nullptr: any form that fits
    };
    const Row rows[] = {
        {3, 150, 12345, 88, "PERDAS: 3 (150 bytes)", "F8: 12 345 \u00B7 FE: 88"},
        {234, 23400, 0, 0, "PERDAS: 234 (23 kB)", ""},
        {119590, 759400, 12345678, 1234567, "PERDAS: 119k (759 kB)",
         "F8: 12 345 678 \u00B7 FE: 1 234 567"},
        {9999999, 0, 0, 1, "PERDAS: 9999999", "F8: 0 \u00B7 FE: 1"},
        {kMax, kMax, kMax, kMax, nullptr, nullptr},
        {kMax, 0, kMax, 0, nullptr, nullptr},
    };
    const QLabel* heading = form->Label2;
    const int headingEnd = heading->x() + heading->fontMetrics().horizontalAdvance(heading->text());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lost);
        form->SetCountsForTest(row.lost, row.bytes, {row.clock, row.sensing});
        const QLabel* loss = form->Lbl_Perdas;
        if (row.lossText) {
            EXPECT_EQ(loss->text(), QString::fromUtf8(row.lossText));
        }
        if (row.hiddenText && *row.hiddenText) {
            EXPECT_TRUE(loss->toolTip().endsWith(QString::fromUtf8(row.hiddenText)));
        }
        EXPECT_FALSE(loss->text().isEmpty());
        EXPECT_GE(loss->width(), loss->fontMetrics().horizontalAdvance(loss->text()));
        EXPECT_EQ(loss->geometry().right(), form->Monitor_IN->geometry().right());
        EXPECT_GE(loss->x(), form->Monitor_IN->x());
        EXPECT_FALSE(loss->geometry().intersects(form->Monitor_IN->geometry()));
        EXPECT_GT(loss->x(), headingEnd);
        EXPECT_TRUE(loss->toolTip().contains(QString::number(row.lost)));
    }
}

}  // namespace

}  // namespace traqueta
