// The cost of decoding one message into its readable line, over a mix of what a keyboard, a
// controller and a clock send (notes, controllers, bend, program, clock, song position, a
// universal and a maker's system-exclusive block), written into one string the caller keeps.
// Compared with the fixed-column monitor line of the same events (Monprocs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/MidiDecoder.h"
#include "monitor/Monprocs.h"

namespace {

std::vector<TMyMidiEvent> Mix() {
    const std::vector<std::vector<std::uint8_t>> messages = {
        {0x90, 0x3C, 0x64},
        {0x80, 0x3C, 0x40},
        {0x99, 0x24, 0x7F},
        {0xB3, 0x07, 0x64},
        {0xB0, 0x40, 0x7F},
        {0xB0, 0x7B, 0x00},
        {0xE0, 0x00, 0x40},
        {0xE1, 0x7F, 0x7F},
        {0xC5, 0x12},
        {0xD0, 0x40},
        {0xA0, 0x3C, 0x20},
        {0xF8},
        {0xFE},
        {0xF2, 0x10, 0x02},
        {0xF1, 0x35},
        {0xFA},
    };
    std::vector<TMyMidiEvent> events(messages.size() + 2);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        events[i].MidiMessage = messages[i][0];
        if (messages[i].size() > 1) events[i].Data1 = messages[i][1];
        if (messages[i].size() > 2) events[i].Data2 = messages[i][2];
    }
    const std::vector<std::vector<std::uint8_t>> blocks = {
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
        {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
    };
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        TMyMidiEvent& e = events[messages.size() + b];
        e.MidiMessage = 0xF0;
        e.SysexLength = static_cast<std::uint16_t>(blocks[b].size());
        e.Sysex = std::make_unique<std::uint8_t[]>(blocks[b].size());
        std::copy(blocks[b].begin(), blocks[b].end(), e.Sysex.get());
    }
    return events;
}

void BM_DecodeMix(benchmark::State& state) {
    const std::vector<TMyMidiEvent> events = Mix();
    std::string line;
    std::size_t i = 0;
    for (auto _ : state) {
        DecodeMidiText(events[i], line);
        benchmark::DoNotOptimize(line.data());
        if (++i == events.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeMix);

// The fields alone, no text.
void BM_DecodeFieldsMix(benchmark::State& state) {
    const std::vector<TMyMidiEvent> events = Mix();
    std::size_t i = 0;
    for (auto _ : state) {
        DecodedMidi d = DecodeMidi(events[i]);
        benchmark::DoNotOptimize(d);
        if (++i == events.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFieldsMix);

// The peer: the pane's fixed-column line of the same events.
void BM_MonitorLineMix(benchmark::State& state) {
    const std::vector<TMyMidiEvent> events = Mix();
    std::string line;
    std::size_t i = 0;
    for (auto _ : state) {
        MidiEventToMonitorText(events[i], line);
        benchmark::DoNotOptimize(line.data());
        if (++i == events.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonitorLineMix);

}  // namespace

BENCHMARK_MAIN();
