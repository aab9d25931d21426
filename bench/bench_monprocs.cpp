// The cost of one monitor line, beside snprintf producing the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor/Monprocs.h"

namespace {

std::string SnprintfLine(const TMyMidiEvent& e) {
    char buf[1024];
    if (e.MidiMessage == 0xF0) {
        int n = std::snprintf(buf, sizeof buf, "Sysex (%d): ", e.SysexLength);
        for (int i = 0; i < e.SysexLength && i < 200; ++i)
            n += std::snprintf(buf + n, sizeof buf - n, "%2.2X ", e.Sysex[i]);
        return std::string(buf, n);
    }
    // Note On only: the reference covers the lines the benchmark formats.
    int n = std::snprintf(buf, sizeof buf, "%4.4X%4.4X   %2.2X       %2.2X    %2.2X     %s",
                          e.Time >> 16, e.Time & 0xFFFF, e.MidiMessage, e.Data1, e.Data2,
                          MidiStatusNames[(e.MidiMessage - 0x80) / 16].data());
    return std::string(buf, n);
}

TMyMidiEvent& NoteOn() {
    static TMyMidiEvent e;
    e.MidiMessage = 0x90;
    e.Data1 = 0x3C;
    e.Data2 = 0x64;
    e.Time = 76476;
    return e;
}

TMyMidiEvent& Sysex16() {
    static TMyMidiEvent e;
    if (!e.Sysex) {
        e.MidiMessage = 0xF0;
        e.SysexLength = 16;
        e.Sysex.reset(new std::uint8_t[16]);
        for (int i = 0; i < 16; ++i) e.Sysex[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    }
    return e;
}

// The comparison is only fair while both produce the same text.
void CheckSame(benchmark::State& state, const TMyMidiEvent& e) {
    if (MidiEventToMonitorText(e) != SnprintfLine(e)) state.SkipWithError("texts differ");
}

template <TMyMidiEvent& (*Event)()>
void BM_MidiEventToMonitorText(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    CheckSame(state, e);
    for (auto _ : state) benchmark::DoNotOptimize(MidiEventToMonitorText(e));
    state.SetLabel("ours");
}

template <TMyMidiEvent& (*Event)()>
void BM_Snprintf(benchmark::State& state) {
    const TMyMidiEvent& e = Event();
    CheckSame(state, e);
    for (auto _ : state) benchmark::DoNotOptimize(SnprintfLine(e));
    state.SetLabel("peer: snprintf, same layout");
}

BENCHMARK_TEMPLATE(BM_MidiEventToMonitorText, NoteOn)->Name("NoteOn/ours");
BENCHMARK_TEMPLATE(BM_Snprintf, NoteOn)->Name("NoteOn/snprintf");
BENCHMARK_TEMPLATE(BM_MidiEventToMonitorText, Sysex16)->Name("Sysex16/ours");
BENCHMARK_TEMPLATE(BM_Snprintf, Sysex16)->Name("Sysex16/snprintf");

}  // namespace

BENCHMARK_MAIN();
