// The window over the ALSA sequencer, as people use it on a Linux desktop: the lists follow
// ports that come and go, a row opens the port it names, "LINK" carries what arrives at one MIDI
// cable to another byte for byte, and events the sequencer drops are counted in "PERDAS". The
// cables are the virmidi raw devices hw:0,0 ... hw:0,3 of the virtual machine; a port that comes
// and goes is a sequencer client of the test's own.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <array>
#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/RunningWindow.h"
#include "app/Shape.h"
#include "app/Unit2.h"
#include "monitor/Monprocs.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/alsa/AlsaHarness.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '"' << list.join("\", \"").toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace traqueta;
using namespace traqueta::test;
using namespace std::chrono_literals;

QStringList Entries(const QListWidget* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
    return entries;
}

// The row whose entry contains `mark`; -1.
int RowWith(const QListWidget* list, const QString& mark) {
    const QStringList entries = Entries(list);
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].contains(mark)) return i;
    return -1;
}

// A click on that row, as the window system delivers it.
bool ClickRow(QListWidget* list, const QString& mark) {
    const int row = RowWith(list, mark);
    if (row < 0) return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
    return true;
}

// A poll of the device lists runs every second: give it a few.
bool WaitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 5 * TForm2::kDevicePollMs);
}

// The columns of a pane's line after its time stamp: what the message was.
QString WithoutTime(const QString& line) { return line.section(' ', 1).trimmed(); }
QString MessageText(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    TMyMidiEvent event;
    event.MidiMessage = status;
    event.Data1 = data1;
    event.Data2 = data2;
    return WithoutTime(QString::fromStdString(MidiEventToMonitorText(event)));
}

// A press and release of the lowest key, as the window system delivers them.
void PlayLowestKey(TForm2& form) {
    auto* key = form.findChild<Shape*>("Shape39");
    ASSERT_NE(key, nullptr);
    const QPoint at = key->mapTo(&form, QPoint(key->width() / 2, key->height() - 4));
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, at);
}

// The window on the real services, every device it lists opened on activation (the first of
// each list is chosen).
class AlsaWindow : public ::testing::Test {
protected:
    void SetUp() override { ChannelIndex = NoteVelocity = TransposeOffset = 0; }
    void Open() {
        services_ = std::make_unique<LinuxMidiServices>();
        use_.emplace(*services_);
        window_ = std::make_unique<RunningWindow>();
        form_ = &window_->Form();
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_));
    }
    void TearDown() override {
        form_ = nullptr;
        window_.reset();
        use_.reset();
        services_.reset();
    }
    TForm2& form() { return *form_; }
    int Lines() { return form_->Monitor_IN->LineCount(); }
    QString LastLine() { return WithoutTime(form_->Monitor_IN->Lines().back()); }

    std::unique_ptr<LinuxMidiServices> services_;
    std::optional<ScopedMidiServices> use_;
    std::unique_ptr<RunningWindow> window_;
    TForm2* form_ = nullptr;
};

// Ports appear while the window runs: they are listed and, chosen, they are the ports heard and
// played to. They vanish: their entries are marked and the window says so, as on JACK. They
// come back: opened again without a click. They go and come back between two polls (a program
// that restarts quickly): the input still hears and the output still reaches them.
TEST_F(AlsaWindow, PortsThatComeAndGoWhileTheWindowRuns) {
    VirmidiCable cable(0);
    ASSERT_TRUE(cable.Ok());
    SequencerPeer peer("tq-hotplug");
    ASSERT_TRUE(peer.Ok());
    ASSERT_NO_FATAL_FAILURE(Open());

    ASSERT_TRUE(peer.CreatePorts());
    const QString name = QString::fromStdString(peer.OutName());
    ASSERT_TRUE(WaitFor([&] { return Entries(form().LB_Inputs).contains(name); }))
        << Entries(form().LB_Inputs).join(", ").toStdString();
    ASSERT_TRUE(ClickRow(form().LB_Inputs, name));
    ASSERT_EQ(QString::fromStdString(form().MidiInput1->ProductName()), name);
    ASSERT_EQ(form().MidiInput1->State(), misOpen);
    int lines = Lines();
    ASSERT_TRUE(peer.Send({0x90, 0x3C, 0x40}));
    ASSERT_TRUE(WaitFor([&] { return Lines() == lines + 1; }));
    EXPECT_EQ(LastLine(), MessageText(0x90, 0x3C, 0x40));
    ASSERT_TRUE(cable.Write({0x90, 0x3D, 0x40}));  // another port: never shown
    QTest::qWait(200);
    EXPECT_EQ(Lines(), lines + 1);
    const QString inName = QString::fromStdString(peer.InName());
    ASSERT_TRUE(WaitFor([&] { return RowWith(form().LB_Outputs, inName) >= 0; }));
    ASSERT_TRUE(ClickRow(form().LB_Outputs, inName));
    ASSERT_EQ(QString::fromStdString(form().MidiOutput1->ProductName()), inName);
    ASSERT_NO_FATAL_FAILURE(PlayLowestKey(form()));
    Bytes played;
    ASSERT_TRUE(WaitFor([&] {
        const Bytes b = peer.Received();
        played.insert(played.end(), b.begin(), b.end());
        return played.size() >= 6;
    }));
    EXPECT_EQ(played.front(), 0x90);

    // It vanishes.
    peer.DeletePorts();
    ASSERT_TRUE(WaitFor([&] {
        return form().Lbl_StatusIN->text() == "Interface desconectada: " + name;
    })) << form().Lbl_StatusIN->text().toStdString();
    EXPECT_TRUE(Entries(form().LB_Inputs).contains(name + " (desconectada)"))
        << Entries(form().LB_Inputs).join(", ").toStdString();
    EXPECT_EQ(form().MidiInput1->State(), misClosed);
    ASSERT_TRUE(WaitFor([&] {
        return form().Lbl_StatusOUT->text() == "Interface desconectada: " + inName;
    })) << form().Lbl_StatusOUT->text().toStdString();

    // It comes back, under the same name and numbers: opened again without a click.
    ASSERT_TRUE(peer.CreatePorts());
    ASSERT_EQ(QString::fromStdString(peer.OutName()), name);
    ASSERT_TRUE(WaitFor([&] {
        return form().MidiInput1->State() == misOpen && form().MidiOutput1->State() == mosOpen;
    }));
    EXPECT_EQ(form().Lbl_StatusIN->text(), "");
    EXPECT_EQ(form().Lbl_StatusOUT->text(), "");
    lines = Lines();
    ASSERT_TRUE(WaitFor([&] {
        peer.Send({0x90, 0x3E, 0x40});
        return Lines() > lines;
    }));
    EXPECT_EQ(LastLine(), MessageText(0x90, 0x3E, 0x40));

    // Gone and back between two polls: the list never sees it go, the input keeps hearing it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QTest::qWait(100);
        peer.DeletePorts();
        QTest::qWait(30);
        ASSERT_TRUE(peer.CreatePorts());
        lines = Lines();
        const bool heard = WaitFor([&] {
            peer.Send({0x90, 0x3F, 0x40});
            QTest::qWait(20);
            return Lines() > lines;
        });
        EXPECT_TRUE(heard) << "the input went deaf after its port came back between polls";
        peer.Received();
        ASSERT_NO_FATAL_FAILURE(PlayLowestKey(form()));
        QTest::qWait(200);
        EXPECT_EQ(peer.Received().size(), 6u)
            << "the output reached no one after its port came back between polls";
        if (!heard) break;
        EXPECT_EQ(form().Lbl_StatusIN->text(), "");
        EXPECT_EQ(form().Lbl_StatusOUT->text(), "");
    }
}

// Each row opens the port it names: with the input on "VirMIDI 0-n", a note written into every
// cable shows only cable n's; with the output on "VirMIDI 0-n", a key played on the window's
// keyboard comes out of cable n alone.
TEST_F(AlsaWindow, RowsOpenThePortTheyName) {
    std::array<std::unique_ptr<VirmidiCable>, 4> cables;
    for (int n = 0; n < 4; ++n) {
        cables[n] = std::make_unique<VirmidiCable>(n);
        ASSERT_TRUE(cables[n]->Ok()) << n;
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    for (int n : {2, 0, 3, 1}) {
        SCOPED_TRACE(n);
        const QString mark = QString::fromStdString(VirmidiCable::PortMark(n));
        ASSERT_TRUE(ClickRow(form().LB_Inputs, mark)) << mark.toStdString();
        ASSERT_TRUE(QString::fromStdString(form().MidiInput1->ProductName()).contains(mark));
        ASSERT_EQ(form().MidiInput1->State(), misOpen);
        const int lines = Lines();
        for (int m = 0; m < 4; ++m)
            ASSERT_TRUE(cables[m]->Write({0x90, static_cast<std::uint8_t>(0x30 + m), 0x40}));
        ASSERT_TRUE(WaitFor([&] { return Lines() > lines; }));
        QTest::qWait(200);
        EXPECT_EQ(Lines(), lines + 1);
        EXPECT_EQ(LastLine(), MessageText(0x90, static_cast<std::uint8_t>(0x30 + n), 0x40));

        ASSERT_TRUE(ClickRow(form().LB_Outputs, mark)) << mark.toStdString();
        ASSERT_TRUE(QString::fromStdString(form().MidiOutput1->ProductName()).contains(mark));
        for (auto& c : cables) c->Take();
        ASSERT_NO_FATAL_FAILURE(PlayLowestKey(form()));
        ASSERT_TRUE(WaitFor([&] { return cables[n]->Received() >= 6; }));
        QTest::qWait(200);
        const Bytes got = WithoutRunningStatus(cables[n]->Take());
        ASSERT_EQ(got.size(), 6u);
        EXPECT_EQ(got[0], 0x90);  // the press, then its release
        EXPECT_TRUE(got[3] == 0x80 || (got[3] == 0x90 && got[5] == 0));
        EXPECT_EQ(got[1], got[4]);
        for (int m = 0; m < 4; ++m)
            if (m != n) {
                EXPECT_EQ(cables[m]->Received(), 0u) << "cable " << m;
            }
    }
}

// The song: notes with running status, controllers, program change, pitch bend, a 20,000-byte
// system-exclusive message, and notes after it.
Bytes Song() {
    Bytes song = {0x90, 0x3C, 0x40, 0x40, 0x50, 0x43, 0x60,  // running status
                  0xB0, 0x07, 0x64, 0x0A, 0x40,              // volume, pan
                  0xC0, 0x05,                                // program
                  0xE0, 0x00, 0x40, 0x7F, 0x7F, 0x00, 0x00,  // bends, running
                  0xD0, 0x30,                                // channel pressure
                  0x80, 0x3C, 0x00, 0x40, 0x00, 0x43, 0x00};
    song.push_back(0xF0);
    for (std::size_t i = 1; i < 19'999; ++i) song.push_back(static_cast<std::uint8_t>(i % 0x7F));
    song.push_back(0xF7);
    for (std::uint8_t k = 0; k < 16; ++k)
        song.insert(song.end(), {static_cast<std::uint8_t>(0x90 | k), k, 0x7F, k, 0x00});
    return song;
}

// "LINK": bytes written into cable 0 go through the window's input (VirMIDI 0-0) and its
// output (VirMIDI 0-1) and come out of cable 1 byte for byte, the block whole.
TEST_F(AlsaWindow, LinkCarriesASongAndABlockByteExactBetweenTwoCables) {
    VirmidiCable in(0), out(1);
    ASSERT_TRUE(in.Ok() && out.Ok());
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_TRUE(ClickRow(form().LB_Inputs, QString::fromStdString(VirmidiCable::PortMark(0))));
    ASSERT_TRUE(ClickRow(form().LB_Outputs, QString::fromStdString(VirmidiCable::PortMark(1))));
    ASSERT_EQ(form().MidiInput1->State(), misOpen);
    ASSERT_EQ(form().MidiOutput1->State(), mosOpen);
    form().CHK_LINK->setChecked(true);

    const Bytes song = Song();
    const Bytes expected = WithoutRunningStatus(song);
    // 13 short messages, the block in five buffers, 32 notes.
    constexpr int kLines = 13 + 5 + 32;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // The feedback guard takes what repeats a message forwarded less than 1.5 s before for
        // a possible echo, and the same song written again at once, after a pause, can look to
        // it like our own output coming back: the rounds are spaced beyond that.
        if (round > 0) QTest::qWait(1600);
        out.Take();
        const int lines = Lines();
        ASSERT_TRUE(in.Write(song));
        const bool all = QTest::qWaitFor(
            [&] { return WithoutRunningStatus(out.Take(false)).size() >= expected.size(); }, 20000);
        QTest::qWait(200);
        const Bytes got = WithoutRunningStatus(out.Take());
        EXPECT_TRUE(all) << got.size() << " of " << expected.size() << " bytes";
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        if (got != expected) {
            std::size_t at = 0;
            while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
            std::size_t last = std::min(got.size(), expected.size());
            while (last > at && got[last - 1] == expected[last - 1]) --last;
            std::string text;
            for (std::size_t i = at; i < at + 12 && i < got.size(); ++i)
                text += " " + std::to_string(got[i]) + "/" + std::to_string(expected[i]);
            ADD_FAILURE() << "bytes " << at << " to " << last << " differ (got/expected):" << text;
        }
        EXPECT_EQ(Lines() - lines, kLines);
        EXPECT_EQ(form().LostMessages(), 0u);
    }
    std::cout << "LINK between two cables: " << expected.size()
              << " bytes (with a 20,000-byte block) twice, byte for byte\n";
}

// Events the sequencer drops are shown: a sender that runs before our reader can (both on one
// processor, the sender at real-time priority) overfills the input's pool; the sequencer drops
// events and says only that it did. The window counts a loss in "PERDAS" and goes on listening.
TEST_F(AlsaWindow, EventsTheSequencerDropsAreCountedInPerdas) {
    // Every thread from here on (the window's, the reader's, the sender's) on one processor.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct Restore {
        cpu_set_t set;
        ~Restore() { sched_setaffinity(0, sizeof set, &set); }
    } restore{before};

    SequencerPeer peer("tq-flood");
    ASSERT_TRUE(peer.Ok() && peer.CreatePorts());
    ASSERT_NO_FATAL_FAILURE(Open());
    const QString name = QString::fromStdString(peer.OutName());
    ASSERT_TRUE(WaitFor([&] { return RowWith(form().LB_Inputs, name) >= 0; }));
    ASSERT_TRUE(ClickRow(form().LB_Inputs, name));
    ASSERT_EQ(form().MidiInput1->State(), misOpen);
    ASSERT_EQ(form().LostMessages(), 0u);

    constexpr int kBurst = 20'000;  // ten times the input's pool
    std::atomic<int> sent{-1};
    bool realTime = false;
    std::thread sender([&] {
        sched_param p{};
        p.sched_priority = 10;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
        sent.store(realTime ? peer.SendNotes(kBurst) : 0);
    });
    sender.join();
    if (!realTime) GTEST_SKIP() << "no real-time priority here: the reader cannot be held";
    EXPECT_EQ(sent.load(), kBurst);
    ASSERT_TRUE(WaitFor([&] { return form().LostMessages() > 0; }))
        << Lines() << " lines, no loss counted";
    QTest::qWait(500);
    const int shown = Lines();
    std::cout << kBurst << " notes at once into a pool of 2,000: " << shown << " shown, "
              << form().LostMessages() << " loss(es) counted, \""
              << form().Lbl_Perdas->text().toStdString() << "\"\n";
    EXPECT_LT(shown, kBurst);
    // The sequencer says only that it dropped events, not how many: the count is a lower bound
    // and says so.
    EXPECT_TRUE(form().LossesAtLeast());
    EXPECT_EQ(form().Lbl_Perdas->text(), QString("PERDAS: ≥ %1").arg(form().LostMessages()));

    // Still listening.
    ASSERT_TRUE(WaitFor([&] {
        peer.Send({0x90, 0x3C, 0x41});
        QTest::qWait(20);
        return Lines() > shown;
    }));
    EXPECT_EQ(LastLine(), MessageText(0x90, 0x3C, 0x41));
}

}  // namespace
