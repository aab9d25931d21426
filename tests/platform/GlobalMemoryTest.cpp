/*
 * Checks the shared-memory calls in mm: one test takes a block through alloc, lock, unlock and
 * free, the other makes an allocation fail on purpose and watches the live-block count.
 */
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(GlobalMemory, MovableBlockIsZeroFilledAndItsHandleIsNotItsAddress) {
    HGLOBAL h = mm::GlobalAlloc(kSharedBlockFlags, 100);
    ASSERT_TRUE(h);
    auto* p = static_cast<unsigned char*>(mm::GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(p), reinterpret_cast<std::uintptr_t>(h));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
    // Locks nest: this second one brings the count to two, so only the second unlock below returns
    // FALSE.
    EXPECT_EQ(mm::GlobalLock(h), p);        // the address stays put
    EXPECT_NE(mm::GlobalUnlock(h), FALSE);  // still locked once
    EXPECT_EQ(mm::GlobalUnlock(h), FALSE);  // now unlocked
    EXPECT_FALSE(mm::GlobalFree(h));
}

TEST(GlobalMemory, AllocLimitRefusesAndCountsLiveBlocks) {
    const int before = GlobalMemoryLiveBlocks();
    GlobalMemorySetAllocLimit(1);
    HGLOBAL first = mm::GlobalAlloc(kSharedBlockFlags, 8);
    EXPECT_TRUE(first);
    EXPECT_FALSE(mm::GlobalAlloc(kSharedBlockFlags, 8));
    GlobalMemorySetAllocLimit(-1);
    // The refused request adds nothing to the count; only first does.
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before + 1);
    mm::GlobalFree(first);
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

}  // namespace
