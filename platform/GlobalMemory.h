// Movable global memory, as the MIDI units use it for blocks a driver thread shares.
// On Windows these are the platform's own functions; elsewhere a stand-in with the same
// names and meaning: a handle is not an address, GMEM_ZEROINIT zero-fills, and the address
// that GlobalLock gives stays fixed until the block is freed.
#pragma once

#include "platform/MmSystem.h"

#ifndef _WIN32

HGLOBAL GlobalAlloc(UINT uFlags, std::size_t dwBytes);
void* GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);  // 0 on success, the handle on failure

// Test hooks of the stand-in: refuse GlobalAlloc once `allowed` more calls have succeeded
// (negative: never refuse), and count the blocks currently allocated.
void GlobalMemorySetAllocLimit(int allowed);
int GlobalMemoryLiveBlocks();

#endif
