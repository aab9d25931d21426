/*
 * Exercises the ring that carries MIDI entries from one thread to another: refusal when full,
 * order across the wrap, what an empty ring does, allocation limits, and delivery under load. The
 * tests own a ring through a smart pointer and work it with put, peek and drop, where peek copies
 * the oldest entry out and drop frees its slot. Some also look at the ring's own pointers and
 * entry count, or at the number of live global memory blocks, to see that nothing moved or leaked.
 */
#include "midi/CircBuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "midi/MidiCallback.h"
#include "platform/GlobalMemory.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta::test;

// The number goes into both the time stamp and the data, so entries made from different numbers
// differ in two fields: 1 gives time 1 and data 0x00403C91.
TMidiBufferItem ShortItem(std::uint32_t n) { return {n, 0x00403C90u + n, nullptr}; }

// Ties the ring to its own destroy function, so a test that leaves early through a failed ASSERT
// still frees it.
struct BufferDeleter {
    void operator()(TCircularBuffer* b) const { CircularBufferDestroy(b); }
};
using BufferPtr = std::unique_ptr<TCircularBuffer, BufferDeleter>;

// Holds null when creation is refused, which the capacity test relies on.
BufferPtr Make(std::uint16_t capacity) { return BufferPtr(CircularBufferCreate(capacity)); }

bool Put(PCircularBuffer b, const TMidiBufferItem& item) { return CircularBufferPut(b, &item); }

void ExpectSame(const TMidiBufferItem& a, const TMidiBufferItem& b) {
    EXPECT_EQ(a.timestamp, b.timestamp);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.sysex, b.sysex);
}

TEST(CircularBuffer, CapacityThreeRefusesTheFourthUntilOneIsDropped) {
    auto buf = Make(3);
    ASSERT_TRUE(buf);
    const TMidiBufferItem A = ShortItem(1), B = ShortItem(2), C = ShortItem(3), D = ShortItem(4);
    EXPECT_TRUE(Put(buf.get(), A));
    EXPECT_TRUE(Put(buf.get(), B));
    EXPECT_TRUE(Put(buf.get(), C));
    EXPECT_FALSE(Put(buf.get(), D));
    EXPECT_EQ(buf->EventCount.load(), 3);

    TMidiBufferItem got{};
    ASSERT_TRUE(CircularBufferPeek(buf.get(), got));
    ExpectSame(got, A);
    ASSERT_TRUE(CircularBufferDrop(buf.get()));
    EXPECT_TRUE(Put(buf.get(), D));
    // D went in after A was dropped, so with three slots it reuses A's; reading B, C, D shows that
    // order survives the wrap.
    for (const auto& expected : {B, C, D}) {
        ASSERT_TRUE(CircularBufferPeek(buf.get(), got));
        ExpectSame(got, expected);
        ASSERT_TRUE(CircularBufferDrop(buf.get()));
    }
    EXPECT_FALSE(CircularBufferPeek(buf.get(), got));
}

TEST(CircularBuffer, WrapsBackToTheStartAfterAFullRound) {
    auto buf = Make(5);
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(Put(buf.get(), ShortItem(i)));
        // After five puts in five slots the put pointer is back where the get pointer stands. Full
        // and empty look alike by pointers, so the entry count has to tell them apart.
        EXPECT_EQ(buf->pNextPut, buf->pStart);
        for (std::uint32_t i = 0; i < 5; ++i) {
            TMidiBufferItem got{};
            ASSERT_TRUE(CircularBufferPeek(buf.get(), got));
            EXPECT_EQ(got.timestamp, i);
            ASSERT_TRUE(CircularBufferDrop(buf.get()));
        }
        EXPECT_EQ(buf->pNextGet, buf->pStart);
        EXPECT_EQ(buf->EventCount.load(), 0);
    }
}

TEST(CircularBuffer, PeekDoesNotRemoveAndEmptyOperationsChangeNothing) {
    auto buf = Make(4);
    // Starts with recognisable values, so a refused peek that wrote to its output would show.
    TMidiBufferItem untouched{7, 8, nullptr};
    EXPECT_FALSE(CircularBufferPeek(buf.get(), untouched));
    ExpectSame(untouched, TMidiBufferItem{7, 8, nullptr});
    EXPECT_FALSE(CircularBufferDrop(buf.get()));
    EXPECT_EQ(buf->pNextGet, buf->pStart);
    EXPECT_EQ(buf->pNextPut, buf->pStart);

    Put(buf.get(), ShortItem(1));
    Put(buf.get(), ShortItem(2));
    TMidiBufferItem first{}, second{};
    ASSERT_TRUE(CircularBufferPeek(buf.get(), first));
    ASSERT_TRUE(CircularBufferPeek(buf.get(), second));
    ExpectSame(first, second);
    EXPECT_EQ(buf->EventCount.load(), 2);
}

TEST(CircularBuffer, ShortAndSystemExclusiveEntriesComeBackFieldForField) {
    auto buf = Make(4);
    // Its address is all the test uses; the header stays empty.
    MIDIHDR header{};
    const TMidiBufferItem shortEntry{0xFFFFFFFFu, 0x007F3C90u, nullptr};
    const TMidiBufferItem sysexEntry{12345u, 0u, &header};
    Put(buf.get(), shortEntry);
    Put(buf.get(), sysexEntry);
    TMidiBufferItem got{};
    ASSERT_TRUE(CircularBufferPeek(buf.get(), got));
    ExpectSame(got, shortEntry);
    CircularBufferDrop(buf.get());
    ASSERT_TRUE(CircularBufferPeek(buf.get(), got));
    ExpectSame(got, sysexEntry);
}

TEST(CircularBuffer, CreateRefusesCapacitiesOutsideOneBlockAndLeavesNothingAllocated) {
    const int before = GlobalMemoryLiveBlocks();
    struct Case {
        std::uint32_t capacity;
        bool created;
    } cases[] = {{0, false},
                 {1, true},
                 {1024, true},
                 {kMaxCircularBufferCapacity, true},
                 {kMaxCircularBufferCapacity + 1u, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        // The narrowing loses nothing here: the largest value, 4096, still fits 16 bits, so its
        // refusal comes from the limit and not from wrapping to 0.
        auto buf = Make(static_cast<std::uint16_t>(c.capacity));
        EXPECT_EQ(buf != nullptr, c.created);
        if (buf) {
            EXPECT_EQ(buf->Capacity, c.capacity);
            EXPECT_EQ(buf->pEnd - buf->pStart, static_cast<std::ptrdiff_t>(c.capacity));
            // A ring takes two blocks, its record and its entries. The pointer frees them at the
            // end of each pass, which keeps the starting count valid for the next case.
            EXPECT_EQ(GlobalMemoryLiveBlocks(), before + 2);
        }
    }
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
    // 64-bit entries are 16 bytes: 4095 of them is the most one block holds.
    EXPECT_EQ(kMaxCircularBufferCapacity * sizeof(TMidiBufferItem) <= 0xFFFF, true);
    // One entry more makes 4096 * 16 = 65536 bytes, one past the 65535 limit.
    EXPECT_GT((kMaxCircularBufferCapacity + 1u) * sizeof(TMidiBufferItem), 0xFFFFu);
}

TEST(CircularBuffer, CreateFailsCleanlyWhenEitherBlockIsRefused) {
    const int before = GlobalMemoryLiveBlocks();
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        // With 0 the first allocation fails; with 1 the record is allocated and the entries are
        // refused, so the record must be given back. The limit is lifted before the count is
        // compared.
        GlobalMemorySetAllocLimit(allowed);
        EXPECT_EQ(CircularBufferCreate(16), nullptr);
        GlobalMemorySetAllocLimit(-1);
        EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
    }
    CircularBufferDestroy(nullptr);  // accepted, does nothing
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

// A producer thread pushes millions of entries through a small ring while this thread drains
// it; every entry must arrive exactly once, in order, with all three fields intact.
TEST(CircularBuffer, TwoThreadStressDeliversEveryEntryOnceInOrderUntorn) {
    // ThreadSanitizer is ~20x slower; the interleavings it checks are the same.
    constexpr std::uint32_t kCount = kUnderThreadSanitizer ? 500'000 : 5'000'000;
    auto buf = Make(16);
    // Every field is computed from the index, so the reader can rebuild what it expects and a mix
    // of two entries shows up. The pointer is a made-up number and must not be dereferenced.
    auto item = [](std::uint32_t i) {
        return TMidiBufferItem{i, i * 2654435761u,
                               reinterpret_cast<PMidiHdr>(static_cast<std::uintptr_t>(i) * 64u)};
    };
    std::thread producer([&] {
        // The index advances only when the put succeeds; a full ring means the same entry is tried
        // again.
        for (std::uint32_t i = 0; i < kCount;) {
            const TMidiBufferItem next = item(i);
            if (CircularBufferPut(buf.get(), &next)) ++i;
        }
    });
    std::uint32_t mismatches = 0;
    for (std::uint32_t expected = 0; expected < kCount;) {
        TMidiBufferItem got;
        // An empty ring is no error here, the producer is merely behind, so the loop polls again
        // without advancing.
        if (!CircularBufferPeek(buf.get(), got)) continue;
        const TMidiBufferItem want = item(expected);
        if (got.timestamp != want.timestamp || got.data != want.data || got.sysex != want.sysex)
            ++mismatches;
        ASSERT_TRUE(CircularBufferDrop(buf.get()));
        ++expected;
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(buf->EventCount.load(), 0);
}

}  // namespace
