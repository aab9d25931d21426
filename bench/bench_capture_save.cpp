// How long "Salvar como..." holds the window: every line of an input pane of 100,000 lines
// written to a file, header first. The peer figure is a plain QFile write of the same text,
// held ready in memory, which is the least any save can cost.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "app/CaptureMenu.h"
#include "app/KeptSysex.h"
#include "app/MonitorPane.h"
#include "bench/BenchSupport.h"
#include "monitor/Monprocs.h"

namespace {

using traqueta::CaptureMenu;
using traqueta::KeptSysex;
using traqueta::MonitorPane;

int LineCount() { return BenchSmokeRun() ? 1000 : 100000; }

// A pane with the lines a flood of notes leaves, as the window trims them.
void Fill(MonitorPane& pane) {
    std::string line;
    for (int i = 0; i < LineCount(); ++i) {
        TMyMidiEvent event;
        event.MidiMessage = static_cast<std::uint8_t>(0x90 | (i & 0x0F));
        event.Data1 = static_cast<std::uint8_t>(i >> 4 & 0x7F);
        event.Data2 = static_cast<std::uint8_t>(i & 0x7F);
        event.Time = static_cast<std::uint32_t>(i);
        MidiEventToMonitorText(event, line);
        pane.AppendLine(QString::fromLatin1(line).trimmed());
    }
    pane.Flush();
}

void BM_SaveLines(benchmark::State& state) {
    MonitorPane pane;
    Fill(pane);
    KeptSysex kept;
    CaptureMenu capture(&pane, &kept, [] { return QStringLiteral("traqueta: bench"); });
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.txt");
    for (auto _ : state) {
        QString error;
        if (!capture.WriteLines(path, error)) state.SkipWithError(error.toStdString().c_str());
    }
    state.counters["lines"] = LineCount();
    state.counters["bytes"] = static_cast<double>(QFile(path).size());
}

void BM_PeerWritePreparedText(benchmark::State& state) {
    MonitorPane pane;
    Fill(pane);
    const QByteArray text = pane.Lines().join('\n').toUtf8();
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.txt");
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot open");
        file.write(text);
    }
}

}  // namespace

BENCHMARK(BM_SaveLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWritePreparedText)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
