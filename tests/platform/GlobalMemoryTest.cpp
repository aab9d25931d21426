#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

namespace {

TEST(GlobalMemory, MovableBlockIsZeroFilledAndItsHandleIsNotItsAddress) {
    HGLOBAL h = GlobalAlloc(kSharedBlockFlags, 100);
    ASSERT_NE(h, 0u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(reinterpret_cast<std::uintptr_t>(p), h);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
    EXPECT_EQ(GlobalLock(h), p);  // the address stays put
    EXPECT_EQ(GlobalUnlock(h), TRUE);   // still locked once
    EXPECT_EQ(GlobalUnlock(h), FALSE);  // now unlocked
    EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(GlobalMemory, AllocLimitRefusesAndCountsLiveBlocks) {
    const int before = GlobalMemoryLiveBlocks();
    GlobalMemorySetAllocLimit(1);
    HGLOBAL first = GlobalAlloc(kSharedBlockFlags, 8);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(GlobalAlloc(kSharedBlockFlags, 8), 0u);
    GlobalMemorySetAllocLimit(-1);
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before + 1);
    GlobalFree(first);
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
}

}  // namespace
