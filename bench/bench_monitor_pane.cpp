// The monitor pane under a flood, beside a read-only QPlainTextEdit fed in batches of lines
// (what the pane was before): the cost of appending a line, of one frame at the three
// measured rates (17, 200 and 1,600 new lines a frame: 1,042, 12,000 and 96,000 messages a
// second at 60 frames a second), of jumping anywhere in a pane of millions of lines, and the
// memory a line takes. Qt's offscreen platform; run a Release build for figures.
#include <benchmark/benchmark.h>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/AppLook.h"
#include "app/MonitorPane.h"
#include "bench/BenchSupport.h"
#include "monitor/Monprocs.h"

using traqueta::ApplyWindowStyle;
using traqueta::MonitorPane;
using traqueta::WindowFont;

namespace {

// Line i of a flood, trimmed as the input pane gets it.
QString FloodLine(std::uint32_t i) {
    TMyMidiEvent event;
    event.MidiMessage = static_cast<std::uint8_t>(0x90 | ((i >> 14) & 0x0F));
    event.Data1 = static_cast<std::uint8_t>((i >> 7) & 0x7F);
    event.Data2 = static_cast<std::uint8_t>(i & 0x7F);
    event.Time = i;
    return QString::fromStdString(MidiEventToMonitorText(event)).trimmed();
}

long RssAnonKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "RssAnon:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// A window holding one pane at the input pane's place and size, in the program's font.
template <typename Pane>
struct Window {
    Window() : pane(new Pane(&window)) {
        window.setFont(WindowFont());
        window.resize(345, 450);
        pane->setGeometry(8, 234, 289, 192);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    QWidget window;
    Pane* pane;
};

std::unique_ptr<QPlainTextEdit> OldPane(QWidget* parent = nullptr) {
    auto edit = std::make_unique<QPlainTextEdit>(parent);
    edit->setReadOnly(true);
    edit->setUndoRedoEnabled(false);
    return edit;
}

// ---- appending

void BM_AppendLine(benchmark::State& state) {
    MonitorPane pane;
    std::uint32_t i = 0;
    for (auto _ : state) {
        pane.AppendLine(FloodLine(i++));
        if (i % 1'000'000 == 0) {
            state.PauseTiming();
            pane.Clear();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ours: AppendLine, line built in the loop");
}

// What the input pane does: the message kept, no line made.
void BM_AppendMessage(benchmark::State& state) {
    MonitorPane pane;
    TMyMidiEvent event;
    std::uint32_t i = 0;
    for (auto _ : state) {
        event.MidiMessage = static_cast<std::uint8_t>(0x90 | ((i >> 14) & 0x0F));
        event.Data1 = static_cast<std::uint8_t>((i >> 7) & 0x7F);
        event.Data2 = static_cast<std::uint8_t>(i & 0x7F);
        event.Time = i++;
        pane.AppendMessage(event);
        if (i % 1'000'000 == 0) {
            state.PauseTiming();
            pane.Clear();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("ours: AppendMessage, the input pane's way");
}

// Finding a text no line has: every line made and searched, those on disk read back.
void BM_FindNothing(benchmark::State& state) {
    MonitorPane pane;
    pane.SetHistoryLimits(1, &traqueta::OpenHistoryFile);  // all but the newest block on disk
    TMyMidiEvent event;
    const auto lines = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < lines; ++i) {
        event.MidiMessage = static_cast<std::uint8_t>(0x90 | ((i >> 14) & 0x0F));
        event.Data1 = static_cast<std::uint8_t>((i >> 7) & 0x7F);
        event.Data2 = static_cast<std::uint8_t>(i & 0x7F);
        event.Time = i;
        pane.AppendMessage(event);
    }
    pane.Flush();
    for (auto _ : state)
        benchmark::DoNotOptimize(pane.FindLine(QStringLiteral("no such"), 0, true));
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetLabel("lines searched");
}

void BM_MakeLineOnly(benchmark::State& state) {
    std::uint32_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(FloodLine(i++));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("the line alone, to subtract");
}

void BM_OldPaneAppendBatch(benchmark::State& state) {
    auto pane = OldPane();
    std::uint32_t i = 0;
    for (auto _ : state) {
        QStringList batch;
        for (int k = 0; k < 1000; ++k) batch << FloodLine(i++);
        pane->appendPlainText(batch.join('\n'));
        if (i % 200'000 == 0) {
            state.PauseTiming();
            pane->clear();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetLabel("peer: QPlainTextEdit::appendPlainText, 1,000 lines a batch");
}

// ---- one frame: new lines, put on screen, painted

void BM_Frame(benchmark::State& state) {
    Window<MonitorPane> w;
    const int perFrame = static_cast<int>(state.range(0));
    std::uint32_t i = 0;
    for (; i < 10'000; ++i) w.pane->AppendLine(FloodLine(i));
    w.pane->Flush();
    QApplication::processEvents();
    for (auto _ : state) {
        for (int k = 0; k < perFrame; ++k) w.pane->AppendLine(FloodLine(i++));
        w.pane->Flush();
        QApplication::processEvents();  // the paint
    }
    state.SetItemsProcessed(state.iterations() * perFrame);
    state.SetLabel("ours: append, Flush, paint");
}

void BM_OldPaneFrame(benchmark::State& state) {
    Window<QWidget> w;
    auto pane = OldPane(&w.window);
    pane->setGeometry(8, 234, 289, 192);
    pane->show();
    const int perFrame = static_cast<int>(state.range(0));
    std::uint32_t i = 0;
    QStringList batch;
    for (; i < 10'000; ++i) batch << FloodLine(i);
    pane->appendPlainText(batch.join('\n'));
    QApplication::processEvents();
    for (auto _ : state) {
        batch.clear();
        for (int k = 0; k < perFrame; ++k) batch << FloodLine(i++);
        pane->appendPlainText(batch.join('\n'));
        pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * perFrame);
    state.SetLabel("peer: QPlainTextEdit, one batch a frame");
}

// ---- a pane of millions of lines

std::size_t ManyLines() { return BenchSmokeRun() ? 100'000 : 10'000'000; }

void BM_JumpAnywhere(benchmark::State& state) {
    static Window<MonitorPane>* w = [] {
        auto* made = new Window<MonitorPane>;  // kept for the process: built once, it is slow
        for (std::uint32_t i = 0; i < ManyLines(); ++i) made->pane->AppendLine(FloodLine(i));
        made->pane->Flush();
        return made;
    }();
    std::mt19937 random(7);
    QScrollBar* bar = w->pane->verticalScrollBar();
    std::uniform_int_distribution<int> anywhere(0, bar->maximum());
    for (auto _ : state) {
        bar->setValue(anywhere(random));
        QApplication::processEvents();  // the paint
    }
    state.counters["lines"] = static_cast<double>(w->pane->LineCount());
    state.SetLabel("ours: scroll to a random line and paint");
}

// ---- memory

template <typename Fill>
void MeasureMemory(benchmark::State& state, Fill fill) {
    const std::size_t lines = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const long before = RssAnonKiB();
        auto held = fill(lines);
        const long after = RssAnonKiB();
        state.counters["MB_per_100k_lines"] =
            static_cast<double>(after - before) / 1024.0 * 100'000.0 / static_cast<double>(lines);
        state.PauseTiming();
        held.reset();
        state.ResumeTiming();
    }
}

void BM_Memory(benchmark::State& state) {
    double storeBytes = 0;
    MeasureMemory(state, [&](std::size_t lines) {
        auto pane = std::make_unique<MonitorPane>();
        for (std::uint32_t i = 0; i < lines; ++i) pane->AppendLine(FloodLine(i));
        pane->Flush();
        storeBytes = static_cast<double>(pane->LineBytes());
        return pane;
    });
    state.counters["store_MB_per_100k_lines"] =
        storeBytes / (1024.0 * 1024.0) * 100'000.0 / static_cast<double>(state.range(0));
    state.SetLabel("ours: process memory growth, and the line store's own count");
}

void BM_OldPaneMemory(benchmark::State& state) {
    MeasureMemory(state, [](std::size_t lines) {
        auto pane = OldPane();
        QStringList batch;
        for (std::uint32_t i = 0; i < lines; ++i) {
            batch << FloodLine(i);
            if (batch.size() == 1000) {
                pane->appendPlainText(batch.join('\n'));
                batch.clear();
            }
        }
        pane->appendPlainText(batch.join('\n'));
        return pane;
    });
    state.SetLabel("peer: QPlainTextEdit, process memory growth");
}

// Memory first, each measurement larger than what the ones before it freed: a new pane would
// reuse freed memory and seem to take none. For exact figures run each alone
// (--benchmark_filter).
void Register() {
    const bool smoke = BenchSmokeRun();
    benchmark::RegisterBenchmark("BM_Memory", BM_Memory)
        ->Arg(100'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_OldPaneMemory", BM_OldPaneMemory)
        ->Arg(100'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Memory", BM_Memory)
        ->Arg(smoke ? 200'000 : 10'000'000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AppendLine", BM_AppendLine);
    benchmark::RegisterBenchmark("BM_AppendMessage", BM_AppendMessage);
    benchmark::RegisterBenchmark("BM_FindNothing", BM_FindNothing)
        ->Arg(smoke ? 100'000 : 2'000'000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MakeLineOnly", BM_MakeLineOnly);
    benchmark::RegisterBenchmark("BM_OldPaneAppendBatch", BM_OldPaneAppendBatch);
    for (int perFrame : {17, 200, 1600}) {
        benchmark::RegisterBenchmark("BM_Frame", BM_Frame)
            ->Arg(perFrame)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_OldPaneFrame", BM_OldPaneFrame)
            ->Arg(perFrame)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("BM_JumpAnywhere", BM_JumpAnywhere)->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ApplyWindowStyle(app);
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
