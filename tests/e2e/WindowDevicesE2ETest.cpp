// The window on real JACK ports: a client that appears while it runs is listed and can be
// chosen, one that vanishes is marked and said, and one that comes back is opened again.
#include <gtest/gtest.h>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "app/MessagePump.h"
#include "app/Unit2.h"
#include "platform/backends/rtmidi/RtMidiServices.h"
#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

// The entries of the test's own JACK peers: a desktop's ALSA sequencer lists its own ports
// (Midi Through at least) beside them.
QStringList PeerEntries(const QListWidget* list) {
    return Entries(list).filter(QRegularExpression("^tq-"));
}

// A poll runs every second: give it a few.
bool WaitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5 * TForm2::kDevicePollMs);
}

TEST(WindowDevicesE2E, PortsThatComeAndGoWhileTheWindowRuns) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    auto first = std::make_unique<JackPeer>("tq-first");
    ASSERT_TRUE(first->Ok());

    RtMidiServices services;
    ScopedMidiServices use(services);
    MessagePump pump;
    TForm2 form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(PeerEntries(form.LB_Inputs), QStringList({"tq-first:out"}));
    EXPECT_EQ(form.MidiInput1->State(), misOpen);

    // A port appears: listed by the poll, and choosing it opens that very port.
    auto second = std::make_unique<JackPeer>("tq-second");
    ASSERT_TRUE(second->Ok());
    ASSERT_TRUE(WaitFor([&] { return Entries(form.LB_Inputs).contains("tq-second:out"); }));
    const int row = static_cast<int>(Entries(form.LB_Inputs).indexOf("tq-second:out"));
    QTest::mouseClick(form.LB_Inputs->viewport(), Qt::LeftButton, {},
                      form.LB_Inputs->visualItemRect(form.LB_Inputs->item(row)).center());
    ASSERT_EQ(form.MidiInput1->ProductName(), "tq-second:out");
    ASSERT_TRUE(second->Send({0x90, 0x3C, 0x40}));
    ASSERT_TRUE(WaitFor([&] { return form.Monitor_IN->LineCount() == 1; }));
    first->Send({0x90, 0x3D, 0x40});  // not the chosen port: never shown
    QTest::qWait(100);
    EXPECT_EQ(form.Monitor_IN->LineCount(), 1);

    // The open port vanishes: its entry is marked and the window says so.
    second.reset();
    ASSERT_TRUE(WaitFor(
        [&] { return form.Lbl_StatusIN->text() == "Interface desconectada: tq-second:out"; }));
    EXPECT_EQ(PeerEntries(form.LB_Inputs),
              QStringList({"tq-first:out", "tq-second:out (desconectada)"}));
    EXPECT_EQ(form.MidiInput1->State(), misClosed);

    // It comes back: opened again without a click.
    second = std::make_unique<JackPeer>("tq-second");
    ASSERT_TRUE(second->Ok());
    ASSERT_TRUE(WaitFor([&] { return form.MidiInput1->State() == misOpen; }));
    EXPECT_EQ(form.MidiInput1->ProductName(), "tq-second:out");
    EXPECT_EQ(form.Lbl_StatusIN->text(), "");
    ASSERT_TRUE(WaitFor([&] {
        second->Send({0x90, 0x3E, 0x40});
        return form.Monitor_IN->LineCount() >= 2;
    }));
}

}  // namespace
