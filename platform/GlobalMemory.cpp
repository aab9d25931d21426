#include "platform/GlobalMemory.h"

#ifndef _WIN32

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

struct Block {
    void* data;
    std::size_t size;
    std::atomic<int> locks;
};

std::atomic<int> g_allocLimit{-1};
std::atomic<int> g_live{0};

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, std::size_t dwBytes) {
    int limit = g_allocLimit.load();
    while (limit >= 0) {
        if (limit == 0) return 0;
        if (g_allocLimit.compare_exchange_weak(limit, limit - 1)) break;
    }
    void* data = nullptr;
    if (dwBytes > 0) {
        data = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, dwBytes) : std::malloc(dwBytes);
        if (!data) return 0;
    }
    Block* block = new (std::nothrow) Block{data, dwBytes, {0}};
    if (!block) {
        std::free(data);
        return 0;
    }
    g_live.fetch_add(1);
    return reinterpret_cast<HGLOBAL>(block);
}

void* GlobalLock(HGLOBAL hMem) {
    if (!hMem) return nullptr;
    Block* block = reinterpret_cast<Block*>(hMem);
    if (!block->data) return nullptr;  // a zero-sized block has no memory to lock
    block->locks.fetch_add(1);
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    if (!hMem) return FALSE;
    Block* block = reinterpret_cast<Block*>(hMem);
    int previous = block->locks.load();
    while (previous > 0 && !block->locks.compare_exchange_weak(previous, previous - 1)) {
    }
    // Like the platform: nonzero while the block is still locked.
    return previous > 1 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    if (!hMem) return 0;
    Block* block = reinterpret_cast<Block*>(hMem);
    std::free(block->data);
    delete block;
    g_live.fetch_sub(1);
    return 0;
}

void GlobalMemorySetAllocLimit(int allowed) { g_allocLimit.store(allowed); }

int GlobalMemoryLiveBlocks() { return g_live.load(); }

#endif
