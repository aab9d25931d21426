// The cost of one monitor line, for a Note On and for a 16-byte system-exclusive block, beside
// snprintf producing the same text. Each is timed twice: returning a new string per line, and
// writing into one string the caller keeps (what a monitor formatting line after line does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "monitor/Monprocs.h"

namespace {

// The reference: the line built with snprintf, into buf. It covers only the two layouts
// timed here (three-byte and system-exclusive).
int SnprintfLine(const TMyMidiEvent& e, char* buf, std::size_t size) {
    if (e.MidiMessage == 0xF0) {
        int n = std::snprintf(buf, size, "Sysex (%d): ", e.SysexLength);
        for (int i = 0; i < e.SysexLength && i < 200; ++i)
            n += std::snprintf(buf + n, size - n, "%2.2X ", e.Sysex[i]);
        return n;
    }
    return std::snprintf(buf, size, "%4.4X%4.4X   %2.2X       %2.2X    %2.2X     %s",
                         static_cast<unsigned>(e.Time >> 16),
                         static_cast<unsigned>(e.Time & 0xFFFF), e.MidiMessage, e.Data1, e.Data2,
                         MidiStatusNames[(e.MidiMessage - 0x80) / 16].data());
}

constexpr std::size_t kLineMax = 1024;  // "Sysex (65535): " and 200 dumped bytes fit

std::string SnprintfLine(const TMyMidiEvent& e) {
    char buf[kLineMax];
    return std::string(buf, SnprintfLine(e, buf, sizeof buf));
}

void SnprintfLine(const TMyMidiEvent& e, std::string& line) {
    char buf[kLineMax];
    line.assign(buf, SnprintfLine(e, buf, sizeof buf));
}

const TMyMidiEvent& NoteOn() {
    static TMyMidiEvent e;
    e.MidiMessage = 0x90;
    e.Data1 = 0x3C;
    e.Data2 = 0x64;
    e.Time = 76476;
    return e;
}

const TMyMidiEvent& Sysex16() {
    static TMyMidiEvent e;
    if (!e.Sysex) {
        e.MidiMessage = 0xF0;
        e.Time = 76476;
        e.SysexLength = 16;
        e.Sysex.reset(new std::uint8_t[16]);
        for (int i = 0; i < 16; ++i) e.Sysex[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    }
    return e;
}

template <const TMyMidiEvent& (*Event)()>
void BM_Ours(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    for (auto _ : state) benchmark::DoNotOptimize(MidiEventToMonitorText(e));
    state.SetLabel("ours");
}

template <const TMyMidiEvent& (*Event)()>
void BM_Snprintf(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    for (auto _ : state) benchmark::DoNotOptimize(SnprintfLine(e));
    state.SetLabel("peer: snprintf, same layout");
}

template <const TMyMidiEvent& (*Event)()>
void BM_OursIntoKeptString(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    std::string line;
    for (auto _ : state) {
        MidiEventToMonitorText(e, line);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("ours");
}

template <const TMyMidiEvent& (*Event)()>
void BM_SnprintfIntoKeptString(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    std::string line;
    for (auto _ : state) {
        SnprintfLine(e, line);
        benchmark::DoNotOptimize(line.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("peer: snprintf, same layout");
}

BENCHMARK_TEMPLATE(BM_Ours, NoteOn)->Name("NoteOn/ours");
BENCHMARK_TEMPLATE(BM_Snprintf, NoteOn)->Name("NoteOn/snprintf");
BENCHMARK_TEMPLATE(BM_OursIntoKeptString, NoteOn)->Name("NoteOn/kept_string/ours");
BENCHMARK_TEMPLATE(BM_SnprintfIntoKeptString, NoteOn)->Name("NoteOn/kept_string/snprintf");
BENCHMARK_TEMPLATE(BM_Ours, Sysex16)->Name("Sysex16/ours");
BENCHMARK_TEMPLATE(BM_Snprintf, Sysex16)->Name("Sysex16/snprintf");
BENCHMARK_TEMPLATE(BM_OursIntoKeptString, Sysex16)->Name("Sysex16/kept_string/ours");
BENCHMARK_TEMPLATE(BM_SnprintfIntoKeptString, Sysex16)->Name("Sysex16/kept_string/snprintf");

// The comparison is only fair while both sides produce the same text, by both routes.
bool SameText(const TMyMidiEvent& e) {
    std::string ours, theirs;
    MidiEventToMonitorText(e, ours);
    SnprintfLine(e, theirs);
    return MidiEventToMonitorText(e) == SnprintfLine(e) && ours == theirs &&
           ours == SnprintfLine(e);
}

}  // namespace

int main(int argc, char** argv) {
    if (!SameText(NoteOn()) || !SameText(Sysex16())) {
        std::fprintf(stderr, "formatter and snprintf reference disagree; nothing timed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
