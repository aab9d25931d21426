// The window on the real device services, fed through a private JACK server by a client that
// writes 96,000 numbered messages a second: every message becomes a line of the input pane, in
// order, or a loss reported to the window. Never nothing: a flood that outruns the main thread
// once must not leave the notices undrained for good.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "app/AppLook.h"
#include "app/RunningWindow.h"
#include "app/tools/FloodTally.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/JackHarness.h"

namespace traqueta {

namespace {

using namespace traqueta::test;

TEST(WindowFloodE2E, AFloodOf96000ASecondBecomesLinesInOrderOrReportedLosses) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    JackPeer peer("tq-window-flood");
    ASSERT_TRUE(peer.Ok());

    LinuxMidiServices services;
    ScopedMidiServices use(services);
    RunningWindow window;
    TForm2& form = window.Form();
    long reported = 0;
    form.MidiInput1->OnOverflow = [&, shown = form.MidiInput1->OnOverflow](TObject* sender) {
        ++reported;
        if (shown) shown(sender);
    };
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const auto found =
        form.LB_Inputs->findItems(QString::fromStdString(peer.OutPort()), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    form.LB_Inputs->setCurrentRow(form.LB_Inputs->row(found.front()));
    form.LB_InputsClick(form.LB_Inputs);
    ASSERT_EQ(form.MidiInput1->State(), misOpen);

    constexpr std::uint32_t kCount = 100'000;
    MonitorPane& pane = *form.Monitor_IN;
    peer.StartBurst(kCount, 96'000);
    const bool settled = QTest::qWaitFor(
        [&] { return peer.BurstDone() && pane.ShownLineCount() + reported >= kCount; }, 60'000);
    QTest::qWait(100);  // anything that would come late, comes now

    const QStringList lines = pane.Lines();
    const flood::Tally tally = flood::Check(lines, kCount);
    EXPECT_TRUE(settled) << "sent " << peer.BurstSent() << ", lines " << lines.size()
                         << ", reported lost " << reported << "\njackd said:\n"
                         << server.Log();
    EXPECT_GT(lines.size(), 0);
    EXPECT_TRUE(tally.InOrder(kCount))
        << "unreadable " << tally.unreadable << ", repeated " << tally.repeated;
    EXPECT_EQ(lines.size() + reported, kCount);
    EXPECT_EQ(tally.skipped, reported) << "every message that is no line was reported";
    std::cout << "window flood: " << lines.size() << " lines, " << reported << " reported lost\n";
}

}  // namespace

}  // namespace traqueta
