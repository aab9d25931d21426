// Moves 3-byte records (a short MIDI message, the common case) from a producer thread to a
// consumer through SpscRecordRing, the ring between our MIDI output and JACK's process thread,
// and, for comparison, the same bytes through boost::lockfree::spsc_queue of 4-byte entries.
// Both sides spin with a pause while full or empty.
#include <benchmark/benchmark.h>

#include <array>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <thread>

#include "bench/BenchSupport.h"
#include "platform/backends/jack/SpscRecordRing.h"

namespace {

const std::uint32_t kRecords = BenchSmokeRun() ? 100'000 : 10'000'000;
constexpr std::size_t kRingBytes = 64 * 1024;

using Record = std::array<std::uint8_t, 4>;  // three bytes and their count

Record Message(std::uint32_t i) {
    return {0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F),
            3};
}

void BM_SpscRecordRing_ProducerToConsumer(benchmark::State& state) {
    traqueta::SpscRecordRing ring(kRingBytes);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([&ring] {
            for (std::uint32_t i = 0; i < kRecords;) {
                const Record r = Message(i);
                if (ring.Push(r.data(), r[3]))
                    ++i;
                else
                    CpuRelax();
            }
        });
        std::uint8_t out[16];
        for (std::uint32_t n = 0; n < kRecords;) {
            const auto size = ring.PeekSize();
            if (!size) {
                CpuRelax();
                continue;
            }
            ring.Pop(out);
            checksum += out[1] + *size;
            ++n;
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetLabel("ours");
}
BENCHMARK(BM_SpscRecordRing_ProducerToConsumer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoostSpscQueue_Records(benchmark::State& state) {
    boost::lockfree::spsc_queue<Record> queue(kRingBytes / sizeof(Record));
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        std::thread producer([&queue] {
            for (std::uint32_t i = 0; i < kRecords;) {
                if (queue.push(Message(i)))
                    ++i;
                else
                    CpuRelax();
            }
        });
        Record r;
        for (std::uint32_t n = 0; n < kRecords;) {
            if (!queue.pop(r)) {
                CpuRelax();
                continue;
            }
            checksum += r[1] + r[3];
            ++n;
        }
        producer.join();
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetLabel("boost::lockfree::spsc_queue (peer)");
}
BENCHMARK(BM_BoostSpscQueue_Records)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
