// A measured run with the window open: a driver thread delivers COUNT Note On messages to the
// open input at RATE messages a second (0: as fast as it can), and the run reports whether every
// line reached the input pane in order (or how many losses OnOverflow reported), how long after
// the last message the last line was painted, and how much the process grew.
//   traqueta_flood [COUNT [RATE]]      defaults: 100000 12000
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "app/AppLook.h"
#include "app/MessagePump.h"
#include "app/Unit2.h"
#include "platform/backends/FakeMidiServices.h"

namespace {

using Clock = std::chrono::steady_clock;

double RssMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Runs the event loop for `ms` milliseconds without spinning.
void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Message i carries i in its channel and data bytes, so every line names its sequence number.
DWORD Message(std::uint32_t i) {
    return 0x90u | ((i >> 14) & 0x0F) | (((i >> 7) & 0x7F) << 8) | ((i & 0x7F) << 16);
}

int Hex(const QString& line, int from) { return line.mid(from, 2).toInt(nullptr, 16); }

long SequenceOf(const QString& line) {
    if (line.size() < 28) return -1;
    const int status = Hex(line, 11), d1 = Hex(line, 20), d2 = Hex(line, 26);
    return (static_cast<long>(status & 0x0F) << 14) | (d1 << 7) | d2;
}

// Remembers when the pane's viewport first painted after lines were last put on it.
class PaintClock : public QObject {
public:
    bool armed = false;
    Clock::time_point painted{};
    bool eventFilter(QObject*, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint) {
            painted = Clock::now();
            armed = false;
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::uint32_t count = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 100000;
    const double rate = argc > 2 ? std::stod(argv[2]) : 12000;

    QApplication app(argc, argv);
    ApplyWindowStyle(app);
    FakeMidiServices fake;
    fake.AddInput({.name = "Flood In"});
    fake.AddOutput({.name = "Flood Out"});
    ScopedMidiServices use(fake);
    MessagePump pump;
    TForm2 form;
    std::atomic<long> overflows{0};
    form.MidiInput1->OnOverflow = [&](TObject*) { overflows.fetch_add(1, std::memory_order_relaxed); };
    PaintClock paints;
    form.Monitor_IN->viewport()->installEventFilter(&paints);
    form.show();
    form.activateWindow();
    for (int i = 0; i < 100 && !form.isActiveWindow(); ++i) Spin(20);
    if (form.MidiInput1->State() != misOpen) {
        std::fprintf(stderr, "flood: the input did not open\n");
        return 1;
    }
    Spin(200);
    const double rssBefore = RssMegabytes();

    std::atomic<bool> sent{false};
    Clock::time_point lastSent;
    std::uint32_t refused = 0;
    std::thread driver([&] {
        const auto start = Clock::now();
        for (std::uint32_t i = 0; i < count; ++i) {
            if (rate > 0 && i % 12 == 0) {
                std::this_thread::sleep_until(
                    start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate)));
            }
            if (!fake.InjectShort(0, Message(i), i)) ++refused;
        }
        lastSent = Clock::now();
        sent.store(true, std::memory_order_release);
    });

    // Done when every message is either a line on screen or a reported loss, or when nothing
    // has changed for two seconds.
    QElapsedTimer quiet;
    quiet.start();
    int lastCount = -1;
    Clock::time_point lastShown{};
    auto settled = [&] {
        if (!sent.load(std::memory_order_acquire)) return false;
        const long expected = static_cast<long>(count) - overflows.load();
        return form.Monitor_IN->LineCount() >= expected && form.Monitor_IN->ShownLineCount() >= expected;
    };
    QObject::connect(form.Monitor_IN, &MonitorPane::Flushed, [&](int) {
        lastShown = Clock::now();
        paints.armed = true;
    });
    QTimer tick;  // the loop below waits for events; this one comes every 20 ms
    tick.start(20);
    while (!settled() && quiet.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (form.Monitor_IN->LineCount() != lastCount) {
            lastCount = form.Monitor_IN->LineCount();
            quiet.restart();
        }
    }
    Spin(100);  // let the last frame paint
    driver.join();

    const QStringList lines = form.Monitor_IN->Lines();
    long inOrder = 0, previous = -1, outOfOrder = 0;
    for (const QString& line : lines) {
        const long seq = SequenceOf(line);
        if (seq > previous) ++inOrder; else ++outOfOrder;
        previous = seq;
    }
    const long missing = static_cast<long>(count) - static_cast<long>(lines.size());
    const double rssAfter = RssMegabytes();
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const Clock::time_point onScreen = paints.armed ? lastShown : paints.painted;

    std::printf("messages sent        %u at %s (refused by the driver: %u)\n", count,
                rate > 0 ? qPrintable(QString("%1/s").arg(rate)) : "full speed", refused);
    std::printf("lines in the pane    %lld (in order: %ld, out of order: %ld)\n",
                static_cast<long long>(lines.size()), inOrder, outOfOrder);
    std::printf("missing lines        %ld, losses reported by OnOverflow %ld\n", missing, overflows.load());
    std::printf("left in the ring     %u (stored, but their notice was never posted)\n",
                static_cast<unsigned>(form.MidiInput1->MessageCount()));
    std::printf("last line on screen  %.1f ms after the last message was sent\n", ms(onScreen - lastSent));
    std::printf("RSS                  %.1f MB -> %.1f MB: %+.1f MB, %.1f MB per 100,000 lines\n",
                rssBefore, rssAfter, rssAfter - rssBefore,
                lines.isEmpty() ? 0.0 : (rssAfter - rssBefore) * 100000.0 / static_cast<double>(lines.size()));
    const bool ok = outOfOrder == 0 && missing == overflows.load();
    std::printf("%s\n", ok ? "OK: every message is a line, in order, or a reported loss"
                           : "FAIL: lines lost without a report, or out of order");
    return ok ? 0 : 1;
}
