// Small system-exclusive blocks in bulk through the window (scripts/measure-sysex-jack): for each
// N, COUNT six-byte blocks F0 i2 i1 i0 55 F7 at N a period reach the window's input from a JACK
// client in this process, with "LINK" unticked and then ticked (forwarded back to that client),
// and one line per run says how many became lines of the input pane and how many were lost,
// and whether every loss was counted in the window's loss label.
//   traqueta_sysex_load [COUNT [N ...]]    on the running JACK server (JACK_DEFAULT_SERVER)
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "app/AppLook.h"
#include "app/RunningWindow.h"
#include "app/Unit2.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/JackHarness.h"

namespace {

constexpr std::uint32_t kBlockSize = 6;

void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double PeriodsPerSecond() {
    jack_client_t* client = jack_client_open("tq-sysex-rate", JackNoStartServer, nullptr);
    if (!client) return 0;
    const double periods = static_cast<double>(jack_get_sample_rate(client)) /
                           static_cast<double>(jack_get_buffer_size(client));
    jack_client_close(client);
    return periods;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::uint32_t count = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 3000;
    std::vector<unsigned> perPeriod;
    for (int i = 2; i < argc; ++i) perPeriod.push_back(static_cast<unsigned>(std::stoul(argv[i])));
    if (perPeriod.empty()) perPeriod = {1, 2, 4, 6, 8, 12, 16, 21};

    QApplication app(argc, argv);
    traqueta::ApplyWindowStyle(app);
    const double periods = PeriodsPerSecond();
    if (periods <= 0) {
        std::fprintf(stderr, "sysex-load: no JACK server\n");
        return 1;
    }
    traqueta::test::JackPeer peer("tq-sysex");
    if (!peer.Ok()) return 1;
    traqueta::LinuxMidiServices services;
    ScopedMidiServices use(services);
    traqueta::RunningWindow window;
    TForm2& form = window.Form();
    form.show();
    form.activateWindow();
    for (int i = 0; i < 100 && !form.isActiveWindow(); ++i) Spin(20);
    if (form.MidiInput1->State() != misOpen || form.MidiInput1->ProductName() != peer.OutPort() ||
        form.MidiOutput1->State() != mosOpen) {
        std::fprintf(stderr, "sysex-load: the window did not open %s and %s\n",
                     peer.OutPort().c_str(), peer.InPort().c_str());
        return 1;
    }
    std::printf("%u blocks of %u bytes a run, %.1f periods a second\n", count, kBlockSize, periods);
    std::printf("%-5s %-4s %-8s %-8s %-8s %-8s %s\n", "N", "LINK", "blocks/s", "lines", "lost",
                "counted", "every loss counted");
    bool allCounted = true;
    for (const bool link : {false, true}) {
        form.CHK_LINK->setChecked(link);
        for (const unsigned n : perPeriod) {
            form.Button1Click(form.Button1);
            peer.Received();  // what the last run forwarded
            Spin(100);
            peer.StartBurst(count, n * periods, kBlockSize);
            QElapsedTimer quiet;
            quiet.start();
            int lastLines = -1;
            const auto accounted = [&] {
                return form.Monitor_IN->LineCount() +
                           static_cast<long>(form.LostBytes() / kBlockSize) >=
                       static_cast<long>(count);
            };
            while (!(peer.BurstDone() && accounted()) &&
                   !(peer.BurstDone() && quiet.elapsed() > 2000)) {
                Spin(20);
                if (form.Monitor_IN->LineCount() != lastLines) {
                    lastLines = form.Monitor_IN->LineCount();
                    quiet.restart();
                }
            }
            Spin(200);
            const long lines = form.Monitor_IN->LineCount();
            const long lost = static_cast<long>(count) - lines;
            const long counted = static_cast<long>(form.LostBytes() / kBlockSize);
            allCounted = allCounted && counted == lost;
            std::printf("%-5u %-4s %-8.0f %-8ld %-8ld %-8ld %s\n", n, link ? "on" : "off",
                        n * periods, lines, lost, counted, counted == lost ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    return allCounted ? 0 : 1;
}
