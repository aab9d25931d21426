// Moves entries from a producer thread to a consumer through TCircularBuffer and, for
// comparison, through boost::lockfree::spsc_queue of the same entry type; and times one
// MidiDriverCallback call (filter, put, post). Both queues are driven by the same loops:
// spin with a pause while full or empty.
#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/BenchSupport.h"
#include "midi/CircBuf.h"
#include "midi/MidiCallback.h"
#include "platform/HiddenWindow.h"

namespace {

const std::uint32_t kEntries = BenchSmokeRun() ? 100'000 : 10'000'000;
constexpr std::uint16_t kCapacity = 1024;

TMidiBufferItem Entry(std::uint32_t i) { return {i, 0x00403C90u ^ i, nullptr}; }

void BM_CircularBuffer_ProducerToConsumer(benchmark::State& state) {
    PCircularBuffer buf = CircularBufferCreate(kCapacity);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([buf] {
            for (std::uint32_t i = 0; i < kEntries;) {
                const TMidiBufferItem e = Entry(i);
                if (CircularBufferPut(buf, &e))
                    ++i;
                else
                    CpuRelax();
            }
        });
        for (std::uint32_t n = 0; n < kEntries;) {
            TMidiBufferItem e;
            if (!CircularBufferPeek(buf, e)) {
                CpuRelax();
                continue;
            }
            checksum += e.data;
            CircularBufferDrop(buf);
            ++n;
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetLabel("ours");
    CircularBufferDestroy(buf);
}
BENCHMARK(BM_CircularBuffer_ProducerToConsumer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoostSpscQueue_ProducerToConsumer(benchmark::State& state) {
    boost::lockfree::spsc_queue<TMidiBufferItem> queue(kCapacity);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([&queue] {
            for (std::uint32_t i = 0; i < kEntries;) {
                if (queue.push(Entry(i)))
                    ++i;
                else
                    CpuRelax();
            }
        });
        for (std::uint32_t n = 0; n < kEntries;) {
            if (queue.read_available() == 0) {
                CpuRelax();
                continue;
            }
            checksum += queue.front().data;  // peek, then drop, as our consumer does
            queue.pop();
            ++n;
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetLabel("peer: boost::lockfree::spsc_queue");
}
BENCHMARK(BM_BoostSpscQueue_ProducerToConsumer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The callback's cost per message, timed over batches that fit the ring and the window
// queue; the consumer's work between batches is not timed.
void BM_MidiDriverCallback(benchmark::State& state) {
    const bool filtered = state.range(0) != 0;
    PMidiCtlInfo info = MidiCtlInfoCreate();
    info->PBuffer = CircularBufferCreate(kCapacity);
    info->FilterAS = true;
    std::uint64_t taken = 0;
    info->hWindow = AllocateHWnd([&taken](TMessage&) { ++taken; });
    const DWORD message = filtered ? 0xFE : 0x00403C90;
    constexpr int kBatch = 512;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            MidiDriverCallback(nullptr, MIM_DATA, reinterpret_cast<DWORD_PTR>(info), message, i);
        auto elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        TMidiBufferItem e;
        while (CircularBufferPeek(info->PBuffer, e)) CircularBufferDrop(info->PBuffer);
        ProcessMessages();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(filtered ? "filtered (Active Sensing)" : "stored and posted");
    DeallocateHWnd(info->hWindow);
    CircularBufferDestroy(info->PBuffer);
    MidiCtlInfoDestroy(info);
}
BENCHMARK(BM_MidiDriverCallback)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
