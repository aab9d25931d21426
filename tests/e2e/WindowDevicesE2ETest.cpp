// The window on real JACK ports: a client that appears while it runs is listed and can be
// chosen, one that vanishes is marked and said, and one that comes back is opened again, however
// quickly it comes back; a port that churns while chosen raises no box and ends open.
#include <gtest/gtest.h>
#include <jack/midiport.h>
#include <QApplication>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "app/Shape.h"
#include "tests/app/FormFixture.h"

#include "app/RunningWindow.h"
#include "app/Unit2.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

    LinuxMidiServices services;
    ScopedMidiServices use(services);
    RunningWindow window;
    TForm2& form = window.Form();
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

// A client whose output port "<name>:out" comes and goes while the client stays: registered
// and unregistered by a thread of its own, every `every` / 2. Once it stays it can send notes.
class PortChurner {
public:
    explicit PortChurner(const std::string& name) : name_(name) {
        client_ = jack_client_open(
            name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName),
            nullptr);
        if (client_ == nullptr) return;
        jack_set_process_callback(client_, &PortChurner::Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return;
        }
        Register();
    }
    ~PortChurner() {
        if (thread_.joinable()) thread_.join();
        if (client_ != nullptr) jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr && port_.load() != nullptr; }
    std::string Port() const { return name_ + ":out"; }

    // `times` departures and returns; the port is there at the end.
    void Churn(int times, std::chrono::milliseconds every) {
        done_.store(false);
        thread_ = std::thread([this, times, every] {
            for (int i = 0; i < times; ++i) {
                std::this_thread::sleep_for(every / 2);
                Unregister();
                std::this_thread::sleep_for(every / 2);
                Register();
            }
            done_.store(true);
        });
    }
    bool Done() const { return done_.load(); }
    // `count` Note Ons, one a period, note = index % 128.
    void SendNotes(int count) { toSend_.store(count); }

private:
    void Register() {
        port_.store(
            jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    }
    void Unregister() {
        jack_port_t* port = port_.exchange(nullptr);
        std::this_thread::sleep_for(10ms);  // a few periods: the process thread let go of it
        jack_port_unregister(client_, port);
    }
    static int Process(jack_nframes_t frames, void* self) {
        auto* churner = static_cast<PortChurner*>(self);
        jack_port_t* port = churner->port_.load();
        if (port == nullptr) return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        if (churner->toSend_.load() > 0) {
            const int index = churner->sent_++;
            const std::uint8_t note[3] = {0x90, static_cast<std::uint8_t>(index % 128), 0x40};
            if (jack_midi_event_write(buffer, 0, note, 3) == 0) churner->toSend_.fetch_sub(1);
        }
        return 0;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> port_{nullptr};
    std::atomic<int> toSend_{0};
    int sent_ = 0;  // process thread
    std::atomic<bool> done_{true};
    std::thread thread_;
};

// A press and release of the lowest key, as the window system delivers them.
void PlayLowestKey(TForm2& form) {
    auto* key = form.findChild<Shape*>("Shape39");
    const QPoint at = key->mapTo(&form, QPoint(key->width() / 2, key->height() - 4));
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, at);
}

std::string Millis(std::optional<Clock::duration> d) {
    if (!d) return "never";
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*d).count());
}

// A client that stops and starts again, 20 times, gaps from 50 ms to 2 s (the device poll runs
// every second: most returns fall between two polls): each time its port is our input and our
// output again within a second, and messages flow both ways.
TEST(WindowDevicesE2E, AClientThatRestartsIsOpenedAgainWithinASecondHoweverQuickly) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    auto peer = std::make_unique<JackPeer>("tq-restart");
    ASSERT_TRUE(peer->Ok());

    LinuxMidiServices services;
    ScopedMidiServices use(services);
    RunningWindow window;
    TForm2& form = window.Form();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(form.MidiInput1->ProductName(), "tq-restart:out");
    ASSERT_EQ(form.MidiOutput1->ProductName(), "tq-restart:in");

    constexpr int kRounds = 20;
    Clock::duration worst{};
    std::cout << "gap ms | input again after ms | output again after ms\n";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const auto gap = std::chrono::milliseconds(
            static_cast<int>(std::lround(50.0 * std::pow(40.0, round / (kRounds - 1.0)))));
        peer.reset();
        QTest::qWait(static_cast<int>(gap.count()));
        peer = std::make_unique<JackPeer>("tq-restart");
        ASSERT_TRUE(peer->Ok());
        const auto back = Clock::now();
        peer->Received();  // nothing from before
        const int lines = form.Monitor_IN->LineCount();
        std::optional<Clock::duration> input, output;
        static_cast<void>(QTest::qWaitFor(
            [&] {
                if (!input) {
                    if (form.Monitor_IN->LineCount() > lines)
                        input = Clock::now() - back;
                    else
                        peer->Send({0x90, static_cast<std::uint8_t>(round), 0x40});
                }
                if (!output) {
                    if (!peer->Received().empty())
                        output = Clock::now() - back;
                    else
                        PlayLowestKey(form);
                }
                return input && output;
            },
            3000));
        std::cout << gap.count() << " | " << Millis(input) << " | " << Millis(output) << "\n";
        ASSERT_TRUE(input && output) << "gap " << gap.count() << " ms: input " << Millis(input)
                                     << ", output " << Millis(output);
        EXPECT_LE(*input, 1s) << "gap " << gap.count() << " ms";
        EXPECT_LE(*output, 1s) << "gap " << gap.count() << " ms";
        worst = std::max({worst, *input, *output});
        EXPECT_EQ(form.Lbl_StatusIN->text(), "");
        EXPECT_EQ(form.Lbl_StatusOUT->text(), "");
        EXPECT_EQ(Entries(form.LB_Inputs), QStringList({"tq-restart:out"}));
        EXPECT_TRUE(OpenErrorBoxes().empty());
    }
    std::cout << kRounds << " restarts: open again and carrying messages after at most "
              << Millis(worst) << " ms\n";
}

// The chosen input's port is registered and unregistered at 10/s while the window runs: an
// open that races the removal is a vanished port (marked and said, no box), and once the port
// stays it is open and its notes are shown.
TEST(WindowDevicesE2E, APortThatChurnsWhileChosenRaisesNoBoxAndEndsOpen) {
    JackServer server;
    ASSERT_TRUE(server.Ready()) << "jackd did not start";
    PortChurner churner("tq-churn");
    ASSERT_TRUE(churner.Ok());

    LinuxMidiServices services;
    ScopedMidiServices use(services);
    RunningWindow window;
    TForm2& form = window.Form();
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ASSERT_EQ(form.MidiInput1->ProductName(), "tq-churn:out");
    ASSERT_EQ(form.MidiInput1->State(), misOpen);

    constexpr int kTimes = 60;
    churner.Churn(kTimes, 100ms);
    int boxes = 0, failures = 0, marked = 0;
    while (!churner.Done()) {
        QTest::qWait(10);
        boxes += static_cast<int>(OpenErrorBoxes().size());
        for (QMessageBox* box : OpenErrorBoxes()) box->accept();
        failures += form.Lbl_StatusIN->text().startsWith("Falha");
        marked += form.Lbl_StatusIN->text().startsWith("Interface desconectada");
    }
    const auto stayed = Clock::now();
    std::optional<Clock::duration> open;
    static_cast<void>(QTest::qWaitFor(
        [&] {
            if (form.MidiInput1->State() == misOpen && form.Lbl_StatusIN->text().isEmpty())
                open = Clock::now() - stayed;
            return open.has_value();
        },
        5000));
    std::cout << kTimes << " departures at 10/s: " << boxes << " boxes, " << failures
              << " samples saying \"Falha ao abrir\", " << marked
              << " saying \"Interface desconectada\"; open " << Millis(open)
              << " ms after the port stayed\n";
    EXPECT_EQ(boxes, 0);
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(open) << "the port stayed, but the input was not opened again";
    EXPECT_EQ(Entries(form.LB_Inputs), QStringList({"tq-churn:out"}));

    // Messages flow. The port's last return is followed by our reconnection a few periods
    // later (notes sent in between reach no one, as on any JACK port): one note at a time
    // until one shows, then 100 notes, every one shown.
    const int before = form.Monitor_IN->LineCount();
    const auto probing = Clock::now();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            churner.SendNotes(1);
            return form.Monitor_IN->LineCount() > before;
        },
        5000))
        << "no note from the port that stayed";
    std::cout << "the first note shown " << Millis(Clock::now() - probing)
              << " ms after probing began\n";
    QTest::qWait(50);
    const int connected = form.Monitor_IN->LineCount();
    churner.SendNotes(100);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form.Monitor_IN->LineCount() >= connected + 100; }, 5000))
        << form.Monitor_IN->LineCount() - connected << " of 100 notes shown";
    QTest::qWait(50);
    EXPECT_EQ(form.Monitor_IN->LineCount(), connected + 100);
    EXPECT_TRUE(OpenErrorBoxes().empty());
}

}  // namespace
