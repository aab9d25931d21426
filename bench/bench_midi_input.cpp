// The whole input road under load: a producer thread plays the driver and injects short
// messages through the fake device's callback into an open TMidiInput, while the main thread
// does what the live monitor does: dispatches the notices (ProcessMessages -> OnMidiInput),
// takes each event with GetMidiEvent, formats its monitor line and frees it.
//
// The producer never waits for room: a message the ring refuses is lost and counted, never
// retried. Args: the rate the producer is paced at, in messages per second (0: as fast as it
// can), and the ring's Capacity. The figure to read is the highest rate whose `lost` is 0.
//
// Both threads sleep when they have nothing to do, as the program's would: the producer
// between bursts of 256 messages (a driver hands over what arrived since its last wake-up),
// the main thread until the window queue's wake-up hook fires (the GUI loop's eventfd). Two
// threads spinning flat out on this 2-core virtual machine get descheduled for ~100 ms at a
// time, which no ring can absorb; that measures the host, not the program.
//
// For comparison, the same work through boost::lockfree::spsc_queue with no window notices at
// all: the floor of any design. And the main thread's share alone, with nobody to compete.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "midi/MidiIn.h"
#include "monitor/Monprocs.h"
#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace {

using Clock = std::chrono::steady_clock;
using traqueta::FakeMidiServices;

const std::uint32_t kMessages = BenchSmokeRun() ? 20'000 : 4'000'000;
constexpr std::uint32_t kBurst = 256;

// Note On with the counter spread over both data bytes, so every line differs.
DWORD Packed(std::uint32_t i) { return 0x90 | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16); }

// Calls inject(i) for every i below kMessages: back to back when `rate` is 0, otherwise in
// bursts of kBurst spaced so that the rate never exceeds `rate`. A producer that was held up
// does not make up for it with a longer burst; it goes on at the rate from where it is.
template <typename F>
void Produce(std::int64_t rate, F inject) {
    const auto spacing =
        std::chrono::nanoseconds(kBurst * 1'000'000'000LL / std::max<std::int64_t>(rate, 1));
    auto due = Clock::now();
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        if (rate > 0 && i % kBurst == 0) {
            // Sleep most of the wait (the timer overshoots by tens of microseconds), spin the rest.
            if (due - Clock::now() > std::chrono::microseconds(100))
                std::this_thread::sleep_until(due - std::chrono::microseconds(80));
            auto now = Clock::now();
            while (now < due) {
                CpuRelax();
                now = Clock::now();
            }
            due = std::max(due, now - spacing) + spacing;
        }
        inject(i);
    }
}

// The main thread's loop: dispatch everything queued, then sleep until the queue's wake-up
// hook says that something new was posted (or the producer is done).
class MainLoop {
public:
    MainLoop() { SetMessageWakeUp(&MainLoop::Wake, this); }
    ~MainLoop() { SetMessageWakeUp(nullptr, nullptr); }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    void RunUntil(const std::atomic<bool>& done) {
        while (!done.load(std::memory_order_acquire)) {
            const unsigned seen = wakes_.load(std::memory_order_acquire);
            ProcessMessages();
            if (PendingMessages() == 0 && !done.load(std::memory_order_acquire)) wakes_.wait(seen);
        }
        ProcessMessages();
    }
    // From the producer when it has finished.
    static void Wake(void* self, bool = false) {
        auto& wakes = static_cast<MainLoop*>(self)->wakes_;
        wakes.fetch_add(1, std::memory_order_release);
        wakes.notify_one();
    }

private:
    std::atomic<unsigned> wakes_{0};
};

void SetRateLabel(benchmark::State& state, std::string label, std::int64_t rate) {
    label += rate > 0 ? ", paced at " + std::to_string(rate / 1000) + "k/s" : ", flat out";
    state.SetLabel(label);
}

void BM_MidiInput_ToMonitorText(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    const auto capacity = static_cast<std::uint16_t>(state.range(1));
    FakeMidiServices fake;
    fake.AddInput({"Bench In"});
    ScopedMidiServices guard(fake);
    TMidiInput in(nullptr);
    in.SetCapacity(capacity);

    std::uint64_t consumed = 0, overflowNotices = 0, chars = 0;
    std::string line;
    in.OnMidiInput = [&](TObject*) {
        if (auto event = in.GetMidiEvent()) {
            line = MidiEventToMonitorText(*event);
            chars += line.size();
            ++consumed;
        }
    };
    in.OnOverflow = [&](TObject*) { ++overflowNotices; };
    in.OpenAndStart();
    ProcessMessages();

    std::uint64_t injected = 0, refused = 0, stranded = 0;
    MainLoop loop;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::uint64_t notDelivered = 0;
        std::thread producer([&] {
            Produce(rate, [&](std::uint32_t i) {
                if (!fake.InjectShort(0, Packed(i), i)) ++notDelivered;
            });
            done.store(true, std::memory_order_release);
            MainLoop::Wake(&loop);
        });
        loop.RunUntil(done);
        producer.join();
        ProcessMessages();
        // An entry whose notice found the window queue full is held, not lost; it would show
        // with the next message. Counted apart and cleared so each round starts empty.
        stranded += in.MessageCount();
        in.FlushQueue();
        injected += kMessages;
        refused += notDelivered;
    }
    in.StopAndClose();
    benchmark::DoNotOptimize(chars);

    state.SetItemsProcessed(static_cast<std::int64_t>(consumed));
    state.counters["lost"] = static_cast<double>(injected - consumed - stranded);
    state.counters["overflow_notices"] = static_cast<double>(overflowNotices);
    state.counters["stranded"] = static_cast<double>(stranded);
    state.counters["not_started"] = static_cast<double>(refused);
    SetRateLabel(state, "ours, ring of " + std::to_string(capacity), rate);
}
BENCHMARK(BM_MidiInput_ToMonitorText)
    ->ArgNames({"rate", "capacity"})
    ->ArgsProduct({{0, 500'000, 1'000'000, 1'500'000, 2'000'000},
                   {1024, kMaxCircularBufferCapacity}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The main thread's share alone, with no second thread to compete for a core: batches that
// fit the ring are injected untimed, then dispatching, taking, formatting and freeing them is
// timed. Its rate is the ceiling of the two-thread figure above.
void BM_MidiInput_ConsumerSide(benchmark::State& state) {
    FakeMidiServices fake;
    fake.AddInput({"Bench In"});
    ScopedMidiServices guard(fake);
    TMidiInput in(nullptr);
    std::uint64_t consumed = 0, chars = 0;
    std::string line;
    in.OnMidiInput = [&](TObject*) {
        if (auto event = in.GetMidiEvent()) {
            line = MidiEventToMonitorText(*event);
            chars += line.size();
            ++consumed;
        }
    };
    in.OpenAndStart();
    ProcessMessages();
    constexpr std::uint32_t kBatch = 1000;  // below the ring's 1024 entries
    std::uint32_t i = 0;
    for (auto _ : state) {
        for (std::uint32_t n = 0; n < kBatch; ++n, ++i) fake.InjectShort(0, Packed(i), i);
        const auto start = Clock::now();
        ProcessMessages();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    in.StopAndClose();
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(static_cast<std::int64_t>(consumed));
    state.counters["lost"] = static_cast<double>(state.iterations() * kBatch - consumed);
    state.SetLabel("ours, main thread only");
}
BENCHMARK(BM_MidiInput_ConsumerSide)->UseManualTime();

void BM_BoostSpscQueue_ToMonitorText(benchmark::State& state) {
    const std::int64_t rate = state.range(0);
    boost::lockfree::spsc_queue<TMidiBufferItem> queue(1024);
    std::uint64_t consumed = 0, chars = 0, lost = 0;
    std::string line;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::uint64_t refused = 0;
        std::thread producer([&] {
            Produce(rate, [&](std::uint32_t i) {
                if (!queue.push(TMidiBufferItem{i, Packed(i), nullptr})) ++refused;
            });
            done.store(true, std::memory_order_release);
        });
        for (;;) {
            TMidiBufferItem item;
            if (!queue.pop(item)) {
                if (done.load(std::memory_order_acquire) && queue.read_available() == 0) break;
                // No wake-up to wait for: poll gently so as not to hold a core flat out.
                std::this_thread::sleep_for(std::chrono::microseconds(50));
                continue;
            }
            auto event = std::make_unique<TMyMidiEvent>();
            event->Time = item.timestamp;
            event->MidiMessage = static_cast<std::uint8_t>(item.data);
            event->Data1 = static_cast<std::uint8_t>(item.data >> 8);
            event->Data2 = static_cast<std::uint8_t>(item.data >> 16);
            line = MidiEventToMonitorText(*event);
            chars += line.size();
            ++consumed;
        }
        producer.join();
        lost += refused;
    }
    benchmark::DoNotOptimize(chars);
    state.SetItemsProcessed(static_cast<std::int64_t>(consumed));
    state.counters["lost"] = static_cast<double>(lost);
    SetRateLabel(state, "peer: boost::lockfree::spsc_queue of 1024, no notices", rate);
}
BENCHMARK(BM_BoostSpscQueue_ToMonitorText)
    ->Arg(0)
    ->Arg(1'000'000)
    ->Arg(2'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
