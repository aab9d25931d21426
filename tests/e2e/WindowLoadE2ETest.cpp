// The window under load on real JACK ports: small system-exclusive blocks in bulk, the ports of
// another copy of the program, and an output wired back to the input.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/MessagePump.h"
#include "app/Unit2.h"
#include "platform/backends/rtmidi/RtMidiServices.h"
#include "tests/e2e/JackHarness.h"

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
    RtMidiServices services;
    ScopedMidiServices use{services};
    MessagePump pump;
    TForm2 form;
    Window() {
        form.PaceMessagePump(pump);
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

}  // namespace
