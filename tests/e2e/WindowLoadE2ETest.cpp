// The window under load on real JACK ports: small system-exclusive blocks in bulk, the ports of
// another copy of the program, and an output wired back to the input.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/RunningWindow.h"
#include "app/Unit2.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/JackHarness.h"
#include "tests/e2e/JackThru.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '"' << list.join("\", \"").toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace traqueta;
using namespace traqueta::test;

QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

// The burst's block i (see JackPeer::StartBurst), as the pane dumps it.
QString BlockDump(std::uint32_t i) {
    return QString::asprintf("F0 %02X %02X %02X 55 F7", (i >> 14) & 0x7F, (i >> 7) & 0x7F,
                             i & 0x7F);
}

// The window on its own pump, with every device it lists opened on activation.
struct Window {
    LinuxMidiServices services;
    ScopedMidiServices use{services};
    RunningWindow window;
    TForm2& form = window.Form();
    Window() {
        form.show();
        form.activateWindow();
    }
};

// Small blocks at about 4,000 a second (several a period), far more than the input's buffers
// hold at once: each must still become its line, in order, and with "LINK" ticked go out
// unchanged, whether the pump takes input once a frame (LINK off) or at once (on).
TEST(WindowLoadE2E, SmallSystemExclusiveBlocksInBulkAreAllShownAndForwarded) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    JackPeer peer("tq-bulk");
    ASSERT_TRUE(peer.Ok());
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    ASSERT_EQ(w.form.MidiInput1->State(), misOpen);
    ASSERT_EQ(w.form.MidiInput1->ProductName(), peer.OutPort());
    ASSERT_EQ(w.form.MidiOutput1->State(), mosOpen);

    constexpr std::uint32_t kBlocks = 3000;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "LINK ticked" : "LINK unticked");
        w.form.Button1Click(w.form.Button1);
        w.form.CHK_LINK->setChecked(link);
        peer.Received();
        peer.StartBurst(kBlocks, 4000, 6);
        const bool all = QTest::qWaitFor(
            [&] { return w.form.Monitor_IN->LineCount() + w.form.LostBytes() / 6 >= kBlocks; },
            30000);
        ASSERT_TRUE(all) << w.form.Monitor_IN->LineCount() << " lines";
        EXPECT_EQ(w.form.LostBytes(), 0u);
        EXPECT_EQ(w.form.LostMessages(), 0u);
        const QStringList lines = w.form.Monitor_IN->Lines();
        ASSERT_EQ(lines.size(), kBlocks);
        for (std::uint32_t i = 0; i < kBlocks; ++i)
            ASSERT_TRUE(lines[i].contains(BlockDump(i), Qt::CaseInsensitive))
                << "line " << i << ": " << lines[i].toStdString();
        if (!link) continue;
        std::vector<Bytes> forwarded;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                for (auto& b : peer.Received()) forwarded.push_back(std::move(b));
                return forwarded.size() >= kBlocks;
            },
            10000));
        ASSERT_EQ(forwarded.size(), kBlocks);
        for (std::uint32_t i = 0; i < kBlocks; ++i)
            ASSERT_EQ(forwarded[i], Bytes({0xF0, static_cast<std::uint8_t>((i >> 14) & 0x7F),
                                           static_cast<std::uint8_t>((i >> 7) & 0x7F),
                                           static_cast<std::uint8_t>(i & 0x7F), 0x55, 0xF7}))
                << "block " << i;
    }
}

// Another running copy of the program (a client named as the program names its clients, with
// another process id) has an input and an output: neither is listed, so no window ever opens
// another's output as its input, and the ports of other clients still are.
TEST(WindowLoadE2E, PortsOfAnotherCopyOfTheProgramAreNeverListed) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    const std::string other = "traqueta-" + std::to_string(getpid() + 100000);
    JackPeer copy(other);
    JackPeer renamed(other + "-01");  // as JACK renames a second client of that name
    ASSERT_TRUE(copy.Ok() && renamed.Ok());
    ASSERT_TRUE(WaitForJackPort(other + "-01:out"));
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    // (An empty list shows a line that says so.)
    EXPECT_EQ(Entries(w.form.LB_Inputs).filter(QString::fromStdString(other)), QStringList());
    EXPECT_NE(w.form.MidiInput1->State(), misOpen);
    EXPECT_EQ(Entries(w.form.LB_Outputs).filter(QString::fromStdString(other)), QStringList());
    EXPECT_NE(w.form.MidiOutput1->State(), mosOpen);

    // A client of another name that comes later is listed; the copy's ports still are not.
    JackPeer device("tq-device");
    ASSERT_TRUE(device.Ok());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Entries(w.form.LB_Inputs) == QStringList({"tq-device:out"}); },
                        5 * TForm2::kDevicePollMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Entries(w.form.LB_Outputs) == QStringList({"tq-device:in"}); },
                        5 * TForm2::kDevicePollMs));
}

// A source dies in the middle of a block: 2,000 bytes of a block that was to be 10,000 long
// have arrived. When the window sees the port gone, those bytes are a line of their own (a
// damaged block, as a status byte would have left it), not lost without a word.
TEST(WindowLoadE2E, ABlockLeftUnfinishedByASourceThatGoesAwayIsShown) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    auto source = std::make_unique<JackPeer>("tq-dying");
    ASSERT_TRUE(source->Ok());
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    ASSERT_EQ(w.form.MidiInput1->ProductName(), "tq-dying:out");
    ASSERT_EQ(w.form.MidiInput1->State(), misOpen);

    Bytes start(2000, 0x11);
    start.front() = 0xF0;
    ASSERT_TRUE(source->Send({0x90, 0x3C, 0x40}));
    ASSERT_TRUE(source->Send(start));
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->SentEvents() == 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(w.form.Monitor_IN->LineCount(), 1);  // the block is still open
    source.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.form.MidiInput1->State() != misOpen; },
                                5 * TForm2::kDevicePollMs));
    ASSERT_EQ(w.form.Monitor_IN->LineCount(), 2);
    const QString line = w.form.Monitor_IN->Lines().back();
    EXPECT_TRUE(line.contains("(2000)")) << line.toStdString();
    EXPECT_TRUE(line.contains("F0 11 11", Qt::CaseInsensitive)) << line.toStdString();
    EXPECT_EQ(w.form.LostBytes(), 0u);
}

// The output wired back to the input through a pass-through client, "LINK" ticked, one note:
// it would go round for ever and the pane grow without end. The window finds the loop, unticks
// "LINK" and says why under the output list; then nothing more arrives, and ticking "LINK"
// again with the wiring unchanged finds the loop again.
class WiredBackTest : public ::testing::TestWithParam<int> {};  // the wiring's lag, ms

TEST_P(WiredBackTest, AnOutputWiredBackToTheInputStopsForwardingAndSaysWhy) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    const int lag = GetParam();
    JackThru thru("tq-thru", static_cast<jack_nframes_t>(48 * lag));  // 48 kHz
    ASSERT_TRUE(thru.Ok());
    Window w;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.form));
    ASSERT_EQ(w.form.MidiInput1->ProductName(), "tq-thru:out");
    ASSERT_EQ(w.form.MidiOutput1->State(), mosOpen);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first time" : "LINK ticked again");
        w.form.CHK_LINK->setChecked(true);
        EXPECT_EQ(w.form.Lbl_StatusOUT->text(), "");
        thru.Inject();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form.CHK_LINK->isChecked(); }, 20000))
            << w.form.Monitor_IN->LineCount() << " lines, still forwarding";
        EXPECT_EQ(w.form.Lbl_StatusOUT->text(), TForm2::kLoopStatus);
        // What was on its way still arrives; then the wiring carries nothing more.
        QTest::qWait(300 + lag);
        const std::uint64_t passed = thru.Passed();
        const int lines = w.form.Monitor_IN->LineCount();
        QTest::qWait(500);
        EXPECT_EQ(thru.Passed(), passed);
        EXPECT_EQ(w.form.Monitor_IN->LineCount(), lines);
        EXPECT_LT(lines, 5000) << "the loop ran long before it was found";
        w.form.Button1Click(w.form.Button1);
    }
}

// In the same period, and through wiring that delays each message by 40 ms and 300 ms.
INSTANTIATE_TEST_SUITE_P(Lags, WiredBackTest, ::testing::Values(0, 40, 300));

}  // namespace
