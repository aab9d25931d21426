// A measured run with the window open: COUNT numbered Note On messages reach the open input at
// RATE messages a second (0: as fast as they can), and the run reports whether every message
// became a line of the input pane in order (or a loss that OnOverflow reported), how long after
// the last message the last line was painted, the CPU time per message and the memory growth.
//   traqueta_flood [COUNT [RATE]]          a fake driver thread; defaults 100000 12000
// Options before COUNT, for the history's measurements (fake driver):
//   --save FILE       after the run, times "Salvar como..." of the whole pane to FILE, times
//                     jumps and select-all, and checks every saved line byte for byte against
//                     the line the message makes
//   --then SECONDS RATE   then RATE more messages a second for SECONDS, the resident memory
//                     sampled every 10 s
//   traqueta_flood --jack [COUNT [RATE]]   the real device services on the running JACK server
//                                           (JACK_DEFAULT_SERVER), fed by traqueta_jack_burst
// In JACK mode the sender is another process (found beside this one as ../bench/
// traqueta_jack_burst, or at $TRAQUETA_JACK_BURST), so the CPU time measured here is the
// program's own: its JACK thread and its main thread. The last line of the output is one
// "result ..." line of key=value pairs for scripts.
// Options after --jack, for timing measurements (scripts/measure-timing-jack):
//   --times FILE      writes "<number> <time stamp>" for every line of the input pane
//   --link            opens the sender's return port ("<sender>-back:in") as the output and
//                     ticks "LINK"
//   --frames FILE, --arrivals FILE   passed on to the sender (see bench/JackBurst.cpp)
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
// windows.h before psapi.h, which needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/AppLook.h"
#include "app/CaptureMenu.h"
#include "app/RunningWindow.h"
#include "app/tools/FloodTally.h"
#include "monitor/Monprocs.h"
#include "platform/backends/fake/FakeMidiServices.h"
#ifdef TRAQUETA_HAVE_LINUX_MIDI
#include "platform/backends/linux/LinuxMidiServices.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using traqueta::ApplyWindowStyle;
using traqueta::FakeMidiServices;
using traqueta::MonitorPane;
using traqueta::flood::Check;
using traqueta::flood::Message;
using traqueta::flood::Tally;

#ifdef _WIN32
// The system keeps no RssAnon: the private bytes (commit charge) stand in for it.
long StatusKiB(const char* field) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters))
        return -1;
    const SIZE_T bytes =
        std::string(field) == "VmRSS" ? counters.WorkingSetSize : counters.PrivateUsage;
    return static_cast<long>(bytes / 1024);
}

// The system does not say how long a thread waited for a processor.
double WaitedForCpuSeconds() { return 0.0; }

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    const auto s = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                   t.dwLowDateTime) /
               1e7;
    };
    return s(user) + s(kernel);
}
#else
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

// How long this (the main) thread has waited for a processor while it was ready to run: on a
// busy machine that, not our work, is what makes the main thread late.
double WaitedForCpuSeconds() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    schedstat >> running >> waiting;
    return static_cast<double>(waiting) / 1e9;
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}
#endif

// Runs the event loop for `ms` milliseconds without spinning.
void Spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

// Where the messages come from: started once the window's input is open.
class Source {
public:
    virtual ~Source() = default;
    virtual void Start() = 0;
    // True once the last message has been handed over; `lastSent` says when.
    virtual bool Done() = 0;
    Clock::time_point lastSent{};
    std::uint32_t refused = 0;  // messages the driver would not take
};

// A driver thread on the fake device services.
class FakeSource : public Source {
public:
    FakeSource(FakeMidiServices& fake, std::uint32_t count, double rate, std::uint32_t first = 0)
        : fake_(fake), count_(count), rate_(rate), first_(first) {}
    ~FakeSource() override {
        if (thread_.joinable()) thread_.join();
    }
    void Start() override {
        thread_ = std::thread([this] {
            const auto start = Clock::now();
            for (std::uint32_t i = 0; i < count_; ++i) {
                if (rate_ > 0 && i % 12 == 0) {
                    std::this_thread::sleep_until(start +
                                                  std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(i / rate_)));
                }
                const std::uint32_t n = first_ + i;
                if (!fake_.InjectShort(0, Message(n), n)) ++refused;
            }
            lastSent = Clock::now();
            sent_.store(true, std::memory_order_release);
        });
    }
    bool Done() override { return sent_.load(std::memory_order_acquire); }

private:
    FakeMidiServices& fake_;
    std::uint32_t count_;
    double rate_;
    std::uint32_t first_;
    std::thread thread_;
    std::atomic<bool> sent_{false};
};

// traqueta_jack_burst in a process of its own; the window's input connects to its port.
class JackSource : public Source {
public:
    JackSource(std::uint32_t count, double rate, QStringList options)
        : name_(QStringLiteral("tq-flood-%1").arg(QCoreApplication::applicationPid())) {
        QString program = qEnvironmentVariable("TRAQUETA_JACK_BURST");
        if (program.isEmpty())
            program = QCoreApplication::applicationDirPath() + "/../bench/traqueta_jack_burst";
        sender_.setProgram(program);
        sender_.setArguments(options << name_ << QString::number(count)
                                     << QString::number(rate, 'f', 3));
        sender_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sender_.start();
    }
    ~JackSource() override {
        sender_.closeWriteChannel();
        if (!sender_.waitForFinished(3000)) sender_.kill();
        sender_.waitForFinished(1000);
    }
    QString PortName() const { return name_ + ":out"; }
    QString ReturnPortName() const { return name_ + "-back:in"; }
    bool WaitReady() { return ReadLine(10000).startsWith("ready"); }
    void Start() override { sender_.write("go\n"); }
    bool Done() override {
        if (done_) return true;
        while (sender_.canReadLine()) {
            const QStringList words = QString::fromLatin1(sender_.readLine()).split(' ');
            if (words.size() == 4 && words[0] == "sent") {
                lastSent = Clock::time_point(Clock::duration(words[3].toLongLong()));
                done_ = true;
            }
        }
        return done_;
    }
    bool Failed() const { return sender_.state() == QProcess::NotRunning && !done_; }

private:
    QString ReadLine(int ms) {
        QElapsedTimer t;
        t.start();
        while (!sender_.canReadLine() && t.elapsed() < ms) sender_.waitForReadyRead(100);
        return QString::fromLatin1(sender_.readLine()).trimmed();
    }
    QString name_;
    QProcess sender_;
    bool done_ = false;
};

// The line message n makes, with the time stamp the line gives (the fake stamps message n with
// n, which wraps; the line's own is taken so that the rest is checked byte for byte).
std::string ExpectedLine(long n, std::uint32_t time) {
    const DWORD message = Message(static_cast<std::uint32_t>(n));
    TMyMidiEvent event;
    event.MidiMessage = static_cast<std::uint8_t>(message & 0xFF);
    event.Data1 = static_cast<std::uint8_t>((message >> 8) & 0xFF);
    event.Data2 = static_cast<std::uint8_t>((message >> 16) & 0xFF);
    event.Time = time;
    return MidiEventToMonitorText(event);  // a Note On's line has no blanks at either end
}

double Seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

// Jumps, select-all and copy on the full pane, then "Salvar como..." of all of it, timed; then
// every saved line checked against the line its message makes.
bool MeasureSaving(TForm2& form, MonitorPane& pane, const std::string& path) {
    QScrollBar* bar = pane.verticalScrollBar();
    QElapsedTimer t;
    const int targets[] = {0, bar->maximum() / 2, bar->maximum() / 3, bar->maximum()};
    for (const int target : targets) {
        t.start();
        bar->setValue(target);
        pane.viewport()->repaint();
        std::printf("jump to line %-11d %.2f ms (painted)\n", target, Seconds(t) * 1000);
    }
    t.start();
    pane.SelectAll();
    pane.viewport()->repaint();
    std::printf("select all           %.2f ms\n", Seconds(t) * 1000);
    QString refused;
    QObject::connect(&pane, &MonitorPane::CopyRefused, [&](const QString& why) { refused = why; });
    t.start();
    pane.CopySelection();
    std::printf("copy all             %.2f ms: %s\n", Seconds(t) * 1000,
                refused.isEmpty() ? "copied" : qPrintable(refused));

    QString error;
    t.start();
    const bool saved = form.Capture().WriteLines(QString::fromStdString(path), error);
    const double saveSeconds = Seconds(t);
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);  // the header
    long checked = 0, wrong = 0, last = -1;
    t.start();
    while (std::getline(in, line)) {
        const long seq = traqueta::flood::SequenceOf(QString::fromLatin1(line.data(), 28));
        const long n =
            last < 0 ? seq : last + ((seq - last) & (traqueta::flood::kSequenceSpan - 1));
        const std::uint32_t time =
            static_cast<std::uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16));
        if (seq < 0 || line != ExpectedLine(n, time) || (last >= 0 && n <= last)) {
            if (wrong++ < 5) std::printf("saved line %ld differs: %s\n", checked, line.c_str());
        }
        last = n;
        ++checked;
    }
    const bool ok = saved && wrong == 0 && checked == pane.LineCount();
    std::printf(
        "save                 %s in %.1f s, %.1f MB (%s); %ld lines checked in %.1f s, "
        "%ld differ from their message's line\n",
        saved ? "written" : qPrintable(error), saveSeconds,
        static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) / 1048576.0,
        path.c_str(), checked, Seconds(t), wrong);
    std::printf("result save_ok=%d save_s=%.1f lines_checked=%ld differ=%ld\n", ok ? 1 : 0,
                saveSeconds, checked, wrong);
    return ok;
}

// More messages at `rate` for `seconds`, the resident memory sampled every 10 s: with a full
// history it must stay flat.
bool FollowOn(FakeMidiServices& fake, TForm2& form, MonitorPane& pane, std::uint32_t first,
              double seconds, double rate, long& overflows) {
    (void)form;
    const auto count = static_cast<std::uint32_t>(seconds * rate);
    const int before = pane.LineCount();
    FakeSource source(fake, count, rate, first);
    QElapsedTimer t;
    t.start();
    source.Start();
    const long overflowsBefore = overflows;
    long least = StatusKiB("VmRSS"), most = least;
    std::printf("then                 %u messages at %.0f/s; RSS every 10 s (MB):", count, rate);
    qint64 nextSample = 10000;
    while (!source.Done() ||
           pane.LineCount() < before + static_cast<long>(count) - (overflows - overflowsBefore)) {
        Spin(100);
        if (t.elapsed() >= nextSample) {
            nextSample += 10000;
            const long rss = StatusKiB("VmRSS");
            least = std::min(least, rss);
            most = std::max(most, rss);
            std::printf(" %.1f", static_cast<double>(rss) / 1024.0);
            std::fflush(stdout);
        }
        if (source.Done() && t.elapsed() > (seconds + 30) * 1000) break;
    }
    const long added = pane.LineCount() - before;
    const bool ok = added + (overflows - overflowsBefore) == static_cast<long>(count);
    std::printf(
        "\nthen                 %ld lines added, %ld lost; RSS from %.1f to %.1f MB (spread "
        "%.1f MB)\n",
        added, overflows - overflowsBefore, static_cast<double>(least) / 1024.0,
        static_cast<double>(most) / 1024.0, static_cast<double>(most - least) / 1024.0);
    std::printf("result then_ok=%d then_rss_spread_mb=%.1f\n", ok ? 1 : 0,
                static_cast<double>(most - least) / 1024.0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int arg = 1;
    const bool jack = argc > arg && std::string(argv[arg]) == "--jack";
    if (jack) ++arg;
    std::string timesFile, saveFile;
    double thenSeconds = 0, thenRate = 0;
    bool link = false;
    QStringList senderOptions;
    while (argc > arg && std::string(argv[arg]).rfind("--", 0) == 0) {
        const std::string option = argv[arg++];
        if (!jack && argc > arg && option == "--save") {
            saveFile = argv[arg++];
        } else if (!jack && argc > arg + 1 && option == "--then") {
            thenSeconds = std::stod(argv[arg++]);
            thenRate = std::stod(argv[arg++]);
        } else if (!jack) {
            std::fprintf(stderr, "flood: unknown option %s\n", option.c_str());
            return 2;
        } else if (option == "--link") {
            link = true;
        } else if (argc > arg && option == "--times") {
            timesFile = argv[arg++];
        } else if (argc > arg && (option == "--frames" || option == "--arrivals")) {
            senderOptions << QString::fromStdString(option) << QString::fromLocal8Bit(argv[arg++]);
        } else {
            std::fprintf(stderr, "flood: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const std::uint32_t count =
        argc > arg ? static_cast<std::uint32_t>(std::stoul(argv[arg])) : 100000;
    const double rate = argc > arg + 1 ? std::stod(argv[arg + 1]) : 12000;

    QApplication app(argc, argv);
    ApplyWindowStyle(app);
    FakeMidiServices fake;
    std::unique_ptr<MidiServices> real;
    std::unique_ptr<JackSource> jackSource;
    if (jack) {
#ifdef TRAQUETA_HAVE_LINUX_MIDI
        jackSource = std::make_unique<JackSource>(count, rate, senderOptions);
        if (!jackSource->WaitReady()) {
            std::fprintf(stderr, "flood: the JACK sender did not start\n");
            return 1;
        }
        real = std::make_unique<traqueta::LinuxMidiServices>();
#else
        std::fprintf(stderr, "flood: this build has no JACK services\n");
        return 1;
#endif
    } else {
        fake.AddInput({.name = "Flood In"});
        fake.AddOutput({.name = "Flood Out"});
    }
    ScopedMidiServices use(real ? *real : static_cast<MidiServices&>(fake));
    traqueta::RunningWindow window;
    TForm2& form = window.Form();
    long overflows = 0;
    // Counted here as well as shown by the window, which keeps its own handler.
    form.MidiInput1->OnOverflow = [&, shown = form.MidiInput1->OnOverflow](TObject* sender) {
        ++overflows;
        if (shown) shown(sender);
    };
    // The longest wait between two messages taken on the main thread: at a high rate, a wait
    // longer than the ring holds is what loses messages.
    Clock::duration longestGap{};
    Clock::time_point lastTaken{};
    form.MidiInput1->OnMidiInput = [&, handler = form.MidiInput1->OnMidiInput](TObject* sender) {
        const auto now = Clock::now();
        if (lastTaken != Clock::time_point{}) longestGap = std::max(longestGap, now - lastTaken);
        lastTaken = now;
        handler(sender);
    };
    PaintClock paints;
    form.Monitor_IN->viewport()->installEventFilter(&paints);
    form.show();
    form.activateWindow();
    // A first start of wine takes seconds before the window is active, and the lists are
    // filled once the activation's event has come (under wine, a turn of the loop later).
    for (int i = 0; i < 500 && !form.isActiveWindow(); ++i) Spin(20);
    if (!form.isActiveWindow()) {
        // No window manager gave it the focus: the window's start-up that activation runs
        // (its device lists) is run as activation would.
        std::fprintf(stderr, "flood: the window was not activated; activating it by hand\n");
        QEvent activate(QEvent::WindowActivate);
        QApplication::sendEvent(&form, &activate);
    }
    // Chosen by name, as a click would.
    const QString inputName = jackSource ? jackSource->PortName() : QStringLiteral("Flood In");
    auto found = form.LB_Inputs->findItems(inputName, Qt::MatchExactly);
    for (int i = 0; i < 250 && found.isEmpty(); ++i) {
        Spin(20);
        found = form.LB_Inputs->findItems(inputName, Qt::MatchExactly);
    }
    if (found.isEmpty()) {
        std::fprintf(stderr, "flood: no input named %s among %d:", qPrintable(inputName),
                     form.LB_Inputs->count());
        for (int i = 0; i < form.LB_Inputs->count(); ++i)
            std::fprintf(stderr, " \"%s\"", qPrintable(form.LB_Inputs->item(i)->text()));
        std::fprintf(stderr, "\n");
        return 1;
    }
    const int row = form.LB_Inputs->row(found.front());
    if (form.LB_Inputs->currentRow() != row || form.MidiInput1->State() != misOpen) {
        form.LB_Inputs->setCurrentRow(row);
        form.Errors().Guard([&] { form.LB_InputsClick(form.LB_Inputs); });
    }
    if (jackSource) {
        if (link) {
            const auto out =
                form.LB_Outputs->findItems(jackSource->ReturnPortName(), Qt::MatchExactly);
            if (out.isEmpty()) {
                std::fprintf(stderr, "flood: no output named %s\n",
                             qPrintable(jackSource->ReturnPortName()));
                return 1;
            }
            form.LB_Outputs->setCurrentRow(form.LB_Outputs->row(out.front()));
            form.Errors().Guard([&] { form.LB_OutputsClick(form.LB_Outputs); });
            form.CHK_LINK->setChecked(true);
        }
    }
    if (form.MidiInput1->State() != misOpen) {
        std::fprintf(stderr, "flood: the input did not open\n");
        return 1;
    }
    Spin(200);
    std::unique_ptr<Source> fakeSource;
    if (!jack) fakeSource = std::make_unique<FakeSource>(fake, count, rate);
    Source& source = jack ? static_cast<Source&>(*jackSource) : *fakeSource;

    // What the process costs with nothing arriving (JACK calls every client once a period),
    // so the cost of the messages themselves can be told apart.
    const double idleFrom = CpuSeconds();
    QElapsedTimer idle;
    idle.start();
    Spin(2000);
    const double idlePerSecond =
        (CpuSeconds() - idleFrom) / (static_cast<double>(idle.elapsed()) / 1000.0);

    const long anonBefore = StatusKiB("RssAnon"), rssBefore = StatusKiB("VmRSS");
    const double cpuBefore = CpuSeconds();
    const double waitedBefore = WaitedForCpuSeconds();
    // How often the main thread was woken during the run: each pass of the loop below waits
    // until something wakes it.
    long sleeps = 0;
    QElapsedTimer run;
    run.start();
    source.Start();

    // Done when every message is either a line on screen or a reported loss, or when nothing
    // has changed for two seconds after the last message went out.
    MonitorPane& pane = *form.Monitor_IN;
    QElapsedTimer quiet;
    quiet.start();
    int lastCount = -1;
    Clock::time_point lastShown{};
    QObject::connect(&pane, &MonitorPane::Flushed, [&](int) {
        lastShown = Clock::now();
        paints.armed = true;
    });
    auto settled = [&] {
        if (!source.Done()) return false;
        const long expected = static_cast<long>(count) - overflows;
        return pane.LineCount() >= expected && pane.ShownLineCount() >= expected;
    };
    // The loop below waits for events; this tick ends the wait when nothing else comes. Rare,
    // so that it adds no measurable cost of its own.
    QTimer tick;
    tick.start(250);
    while (!settled()) {
        if (jackSource && jackSource->Failed()) break;
        if (source.Done() && quiet.elapsed() > 2000) break;
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++sleeps;
        if (pane.LineCount() != lastCount) {
            lastCount = pane.LineCount();
            quiet.restart();
        }
    }
    const double cpu = CpuSeconds() - cpuBefore;
    const double waited = WaitedForCpuSeconds() - waitedBefore;
    const double runSeconds = static_cast<double>(run.elapsed()) / 1000.0;
    const long sleepsInRun = sleeps;
    Spin(100);  // let the last frame paint
    const long anonAfter = StatusKiB("RssAnon"), rssAfter = StatusKiB("VmRSS");

    // The lines are streamed from the pane's history: tens of millions do not fit in memory as
    // text.
    Tally tally;
    std::ofstream times;
    // The time column is the line's first eight hex digits.
    if (!timesFile.empty()) times.open(timesFile);
    pane.Store().ForEachUtf8(0, pane.Store().Count(), [&](std::string_view text) {
        const QString line = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        traqueta::flood::Take(tally, line);
        if (times.is_open()) {
            const long number = traqueta::flood::SequenceOf(line);
            if (number >= 0) times << number << ' ' << line.left(8).toUInt(nullptr, 16) << '\n';
        }
        return true;
    });
    traqueta::flood::Finish(tally, count);
    struct {
        qsizetype size() const { return n; }
        bool isEmpty() const { return n == 0; }
        qsizetype n;
    } const lines{pane.LineCount()};
    const long missing = static_cast<long>(count) - static_cast<long>(lines.size());
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const Clock::time_point onScreen = paints.armed ? lastShown : paints.painted;
    const double delayMs = lines.isEmpty() ? -1 : ms(onScreen - source.lastSent);
    const double mbPer100k = lines.isEmpty()
                                 ? 0.0
                                 : static_cast<double>(anonAfter - anonBefore) / 1024.0 * 100000.0 /
                                       static_cast<double>(lines.size());
    const double cpuUsPerMessage = cpu * 1e6 / count;
    const double aboveIdleUsPerMessage = (cpu - idlePerSecond * runSeconds) * 1e6 / count;

    std::printf("messages sent        %u at %s through %s (refused by the driver: %u)\n", count,
                rate > 0 ? qPrintable(QString("%1/s").arg(rate)) : "full speed",
                jack ? "JACK" : "the fake driver", source.refused);
    std::printf("lines in the pane    %lld (%s; unreadable %ld, repeated %ld)\n",
                static_cast<long long>(lines.size()),
                tally.InOrder(count) ? "in order" : "NOT in order", tally.unreadable,
                tally.repeated);
    std::printf(
        "missing lines        %ld (numbers skipped %ld), losses reported by OnOverflow %ld\n",
        missing, tally.skipped, overflows);
    std::printf("left in the ring     %u (stored, but their notice was never handled)\n",
                static_cast<unsigned>(form.MidiInput1->MessageCount()));
    std::printf("last line on screen  %.1f ms after the last message was sent\n", delayMs);
    std::printf(
        "longest gap          %.1f ms between two messages taken on the main thread, which "
        "waited %.1f ms in all for a processor\n",
        ms(longestGap), waited * 1000);
    std::printf(
        "CPU                  %.3f s in %.1f s: %.2f us per message (all threads of this "
        "process); idle it costs %.1f ms a second, above that %.2f us per message\n",
        cpu, runSeconds, cpuUsPerMessage, idlePerSecond * 1000, aboveIdleUsPerMessage);
    std::printf("loop passes          %.0f a second (%ld in %.1f s): times the main thread woke\n",
                static_cast<double>(sleepsInRun) / runSeconds, sleepsInRun, runSeconds);
    std::printf("memory               private %+.1f MB (%.2f MB per 100,000 lines), RSS %+.1f MB\n",
                static_cast<double>(anonAfter - anonBefore) / 1024.0, mbPer100k,
                static_cast<double>(rssAfter - rssBefore) / 1024.0);
    bool ok = tally.InOrder(count) && missing == overflows && tally.skipped == missing;
    std::printf("%s\n", ok ? "OK: every message is a line, in order, or a reported loss"
                           : "FAIL: lines lost without a report, or out of order");
    std::printf(
        "result ok=%d sent=%u lines=%lld lost=%ld unreported=%ld delay_ms=%.1f "
        "cpu_us_per_msg=%.2f cpu_above_idle_us_per_msg=%.2f mb_per_100k=%.2f gap_ms=%.1f "
        "cpu_wait_ms=%.1f passes_per_s=%.0f\n",
        ok ? 1 : 0, count, static_cast<long long>(lines.size()), overflows, missing - overflows,
        delayMs, cpuUsPerMessage, aboveIdleUsPerMessage, mbPer100k, ms(longestGap), waited * 1000,
        static_cast<double>(sleepsInRun) / runSeconds);
    std::printf(
        "history              %.1f MB in memory, %.1f MB in the history file (%.2f bytes a "
        "line), %llu lines not kept\n",
        static_cast<double>(pane.LineBytes()) / 1048576.0,
        static_cast<double>(pane.Store().FileBytes()) / 1048576.0,
        lines.isEmpty() ? 0.0
                        : static_cast<double>(pane.Store().FileBytes() + pane.LineBytes()) /
                              static_cast<double>(lines.size()),
        static_cast<unsigned long long>(pane.Store().NotKept()));
    bool saveOk = true;
    if (!saveFile.empty()) saveOk = MeasureSaving(form, pane, saveFile);
    if (thenSeconds > 0)
        ok = FollowOn(fake, form, pane, count, thenSeconds, thenRate, overflows) && ok;
    return ok && saveOk ? 0 : 1;
}
