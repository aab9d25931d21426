// The record ring from the main thread to JACK's process thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/backends/jack/SpscRecordRing.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using Bytes = std::vector<std::uint8_t>;

TEST(SpscRecordRing, RefusesWhatDoesNotFitAndWrapsAround) {
    SpscRecordRing ring(64);
    // Each record costs four bytes beyond its data, so 60 is the most a 64-byte ring takes. Once
    // such a record is in, even an empty one is refused.
    EXPECT_EQ(ring.MaxRecord(), 60u);
    const Bytes big(60, 0x11), small = {1, 2, 3};
    EXPECT_TRUE(ring.Push(big.data(), 60));
    EXPECT_FALSE(ring.HasRoom(0));
    EXPECT_FALSE(ring.Push(small.data(), 3));
    Bytes out(60);
    ASSERT_EQ(ring.PeekSize(), 60u);
    ring.Pop(out.data());
    EXPECT_EQ(out, big);
    EXPECT_TRUE(ring.Drained());
    // Records now straddle the end of the buffer.
    for (int round = 0; round < 50; ++round) {
        const Bytes record = {static_cast<std::uint8_t>(round), 0x7F, 0x00, 0x55, 0x33};
        ASSERT_TRUE(ring.Push(record.data(), 5));
        ASSERT_EQ(ring.PeekSize(), 5u);
        Bytes got(5);
        ring.Pop(got.data());
        ASSERT_EQ(got, record) << "round " << round;
    }
    EXPECT_FALSE(ring.PeekSize().has_value());
    ASSERT_TRUE(ring.Push(small.data(), 3));
    ring.Discard();
    EXPECT_TRUE(ring.Drained());
}

TEST(SpscRecordRing, ConsumerThreadGetsEveryRecordWholeAndInOrder) {
    const int records = kUnderThreadSanitizer ? 20000 : 200000;
    SpscRecordRing ring(1 << 12);
    std::thread consumer([&] {
        // Pop is given no buffer size, so the buffer must hold the largest record, here 200 bytes.
        Bytes got(256);
        for (int i = 0; i < records;) {
            auto size = ring.PeekSize();
            if (!size) {
                std::this_thread::yield();
                continue;
            }
            ring.Pop(got.data());
            // Sizes run from 1 to 200 and start over: record 199 has 200 bytes, record 200 has
            // one. Byte k is i + k cut to eight bits, so record 300 has 101 bytes starting at 44.
            ASSERT_EQ(*size, static_cast<std::uint32_t>(i % 200 + 1)) << "record " << i;
            for (std::uint32_t k = 0; k < *size; ++k)
                ASSERT_EQ(got[k], static_cast<std::uint8_t>(i + k)) << "record " << i;
            ++i;
        }
    });
    Bytes record;
    for (int i = 0; i < records; ++i) {
        record.resize(static_cast<std::size_t>(i % 200 + 1));
        for (std::size_t k = 0; k < record.size(); ++k)
            record[k] = static_cast<std::uint8_t>(i + k);
        // A full ring refuses the record whole, so trying again until it fits loses nothing and
        // keeps the order.
        while (!ring.Push(record.data(), static_cast<std::uint32_t>(record.size())))
            std::this_thread::yield();
    }
    // The join comes first because the ring is sure to be empty only once the consumer has taken
    // the last record.
    consumer.join();
    EXPECT_TRUE(ring.Drained());
}

}  // namespace
