// Short messages out through an open TMidiOutput: what the keyboard and the pass-through cost
// per message. `PutShort` and `NoteOn` are measured through the fake devices (which lock, log
// and record every call) and through a device that only counts, which leaves the component's
// own cost. For comparison, the same packed value handed straight to the device services with
// no component in between. `allocs_per_call` counts every heap allocation in the timed loop;
// the component's share must be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "midi/MidiOut.h"
#include "platform/MidiServices.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace {

using traqueta::FakeMidiServices;

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Counts every allocation of the program; the benchmarks read the count around their loops.
// All kept out of line: inlined, the compiler would see malloc() and free() meet the
// operators and warn about a mismatch that is none.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The fake's log grows by one entry per call; emptied now and then so a long run stays small.
constexpr std::uint32_t kClearEvery = 4096;

// A device that takes every short message and only counts it.
class CountingDevices : public FakeMidiServices {
public:
    MMRESULT midiOutShortMsg(HMIDIOUT, DWORD dwMsg) override {
        sum_ += dwMsg;
        return MMSYSERR_NOERROR;
    }
    std::uint64_t Sum() const { return sum_; }

private:
    std::uint64_t sum_ = 0;
};

template <typename Devices, typename Send>
void RunOpen(benchmark::State& state, const char* label, Send send) {
    Devices devices;
    devices.AddOutput({"Bench Out"});
    ScopedMidiServices guard(devices);
    TMidiOutput out(nullptr);
    out.SetDeviceID(0);
    if (!out.Open()) {
        state.SkipWithError("the device did not open");
        return;
    }
    std::uint32_t i = 0;
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        send(out, i);
        if (++i % kClearEvery == 0) devices.ClearCalls();
    }
    const std::uint64_t allocations = g_allocations.load(std::memory_order_relaxed) - before;
    out.Close();
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    state.SetLabel(label);
}

void PutShortSend(TMidiOutput& out, std::uint32_t i) {
    out.PutShort(0x90, static_cast<std::uint8_t>(i & 0x7F), 100);
}

void NoteOnSend(TMidiOutput& out, std::uint32_t i) {
    out.NoteOn(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i & 0x7F), 100);
}

void BM_PutShort_FakeDevices(benchmark::State& state) {
    RunOpen<FakeMidiServices>(state, "ours, fake devices", PutShortSend);
}
BENCHMARK(BM_PutShort_FakeDevices);

void BM_NoteOn_FakeDevices(benchmark::State& state) {
    RunOpen<FakeMidiServices>(state, "ours, fake devices", NoteOnSend);
}
BENCHMARK(BM_NoteOn_FakeDevices);

void BM_PutShort_CountingDevice(benchmark::State& state) {
    RunOpen<CountingDevices>(state, "ours, counting device", PutShortSend);
}
BENCHMARK(BM_PutShort_CountingDevice);

void BM_NoteOn_CountingDevice(benchmark::State& state) {
    RunOpen<CountingDevices>(state, "ours, counting device", NoteOnSend);
}
BENCHMARK(BM_NoteOn_CountingDevice);

// The peer: the packed value straight to the services on the same open handle.
template <typename Devices>
void DirectCalls(benchmark::State& state, const char* label) {
    Devices devices;
    devices.AddOutput({"Bench Out"});
    ScopedMidiServices guard(devices);
    TMidiOutput out(nullptr);
    out.SetDeviceID(0);
    if (!out.Open()) {
        state.SkipWithError("the device did not open");
        return;
    }
    const auto handle = reinterpret_cast<HMIDIOUT>(out.MIDIHandle());
    std::uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mm::midiOutShortMsg(handle, 0x00640090 | ((i & 0x7F) << 8)));
        if (++i % kClearEvery == 0) devices.ClearCalls();
    }
    out.Close();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(label);
}

void BM_DirectShortMsg_FakeDevices(benchmark::State& state) {
    DirectCalls<FakeMidiServices>(state, "peer: mm::midiOutShortMsg, no component, fake devices");
}
BENCHMARK(BM_DirectShortMsg_FakeDevices);

void BM_DirectShortMsg_CountingDevice(benchmark::State& state) {
    DirectCalls<CountingDevices>(state, "peer: mm::midiOutShortMsg, no component, counting device");
}
BENCHMARK(BM_DirectShortMsg_CountingDevice);

}  // namespace

BENCHMARK_MAIN();
