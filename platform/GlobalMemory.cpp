/*
 * Hands out movable memory blocks through the mm:: calls, which pass to the platform's own
 * functions on Windows and to a heap-backed version elsewhere. An allocation first takes a call
 * from the limit, then counts as live once it has a handle; a successful free takes it off again.
 * Both counters are atomic, so threads may allocate and free at once.
 */
#include "platform/GlobalMemory.h"

#include <atomic>

#ifndef _WIN32
#include <cstdlib>
#include <new>
#endif

namespace {

std::atomic<int> g_allocLimit{-1};
std::atomic<int> g_live{0};

// Takes one call from the limit; false when the limit is spent.
bool AllocAllowed() {
    int limit = g_allocLimit.load();
    // A failed exchange reloads limit and the zero test runs again: with 1 left and two threads,
    // one takes it to 0 and the other is refused.
    while (limit >= 0) {
        if (limit == 0) return false;
        if (g_allocLimit.compare_exchange_weak(limit, limit - 1)) break;
    }
    return true;
}

#ifndef _WIN32

struct Block {
    void* data;
    std::size_t size;
    std::atomic<int> locks;
};

HGLOBAL SystemAlloc(UINT uFlags, std::size_t dwBytes) {
    void* data = nullptr;
    // Zero bytes still gives a non-null handle, whose data stays null.
    if (dwBytes > 0) {
        data = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes) : std::malloc(dwBytes);
        if (!data) return 0;
    }
    Block* block = new (std::nothrow) Block{data, dwBytes, {0}};
    if (!block) {
        std::free(data);
        return 0;
    }
    return reinterpret_cast<HGLOBAL>(block);
}

void* SystemLock(HGLOBAL hMem) {
    if (!hMem) return nullptr;
    Block* block = reinterpret_cast<Block*>(hMem);
    if (!block->data) return nullptr;  // a zero-sized block has no memory to lock
    block->locks.fetch_add(1);
    return block->data;
}

BOOL SystemUnlock(HGLOBAL hMem) {
    if (!hMem) return FALSE;
    Block* block = reinterpret_cast<Block*>(hMem);
    int previous = block->locks.load();
    // Stops at zero, so surplus unlocks never drive the count negative. From 2 the result is TRUE,
    // from 1 or 0 FALSE.
    while (previous > 0 && !block->locks.compare_exchange_weak(previous, previous - 1)) {
    }
    // Like the platform: nonzero while the block is still locked.
    return previous > 1 ? TRUE : FALSE;
}

HGLOBAL SystemFree(HGLOBAL hMem) {
    // Dereferenced unchecked: mm::GlobalFree has already turned null away.
    Block* block = reinterpret_cast<Block*>(hMem);
    std::free(block->data);
    delete block;
    return 0;
}

#else

HGLOBAL SystemAlloc(UINT uFlags, std::size_t dwBytes) { return ::GlobalAlloc(uFlags, dwBytes); }
void* SystemLock(HGLOBAL hMem) { return ::GlobalLock(hMem); }
BOOL SystemUnlock(HGLOBAL hMem) { return ::GlobalUnlock(hMem); }
HGLOBAL SystemFree(HGLOBAL hMem) { return ::GlobalFree(hMem); }

#endif

}  // namespace

HGLOBAL mm::GlobalAlloc(UINT uFlags, std::size_t dwBytes) {
    if (!AllocAllowed()) return HGLOBAL{};
    HGLOBAL handle = SystemAlloc(uFlags, dwBytes);
    if (handle) g_live.fetch_add(1);
    return handle;
}

void* mm::GlobalLock(HGLOBAL hMem) { return SystemLock(hMem); }

BOOL mm::GlobalUnlock(HGLOBAL hMem) { return SystemUnlock(hMem); }

HGLOBAL mm::GlobalFree(HGLOBAL hMem) {
    if (!hMem) return HGLOBAL{};
    HGLOBAL left = SystemFree(hMem);
    // A block the system failed to free stays counted.
    if (!left) g_live.fetch_sub(1);
    return left;
}

void GlobalMemorySetAllocLimit(int allowed) { g_allocLimit.store(allowed); }

int GlobalMemoryLiveBlocks() { return g_live.load(); }
