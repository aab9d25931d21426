// Movable global memory, as the MIDI units use it for blocks a driver thread shares.
// On Windows the functions below call the platform's own; elsewhere they are a stand-in with
// the same meaning: a handle is not an address, GMEM_ZEROINIT zero-fills, and the address
// that GlobalLock gives stays fixed until the block is freed. Both count the blocks they hand
// out and can be told to refuse, so tests can check for leaks and failures everywhere.
#pragma once

#include <cstddef>

#include "platform/MmSystem.h"

namespace mm {

HGLOBAL GlobalAlloc(UINT uFlags, std::size_t dwBytes);
void* GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);  // null on success, the handle on failure

}  // namespace mm

// Test hooks: refuse GlobalAlloc once `allowed` more calls have succeeded (negative: never
// refuse), and count the blocks currently allocated.
void GlobalMemorySetAllocLimit(int allowed);
int GlobalMemoryLiveBlocks();
