// The shared locked memory blocks and the circular event buffer that carries incoming MIDI
// from the driver's callback thread (the only producer) to the main thread (the only
// consumer), without a lock. The put lives beside the driver callback (MidiCallback.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/MmSystem.h"

// A zero-filled block of movable global memory, locked for its whole life so that its address
// stays valid on every thread. Returns the address, or nullptr with `handle` set to 0.
void* AllocSharedLockedBlock(std::uint16_t size, HGLOBAL& handle);
// Works from the handle alone; a zero handle does nothing.
void FreeSharedLockedBlock(HGLOBAL handle, void* pointer);

// One entry: a short message (`sysex` null, `data` the packed message as the driver gave it)
// or a system-exclusive buffer the driver returned (`data` 0, `sysex` its header).
struct TMidiBufferItem {
    std::uint32_t timestamp;
    std::uint32_t data;
    PMidiHdr sysex;
};
using PMidiBufferItem = TMidiBufferItem*;

// The buffer's record, itself in a shared locked block. `EventCount` is the only field both
// threads change: the producer publishes an entry by incrementing it (release), the consumer
// reads it (acquire) before it reads the entry and decrements it once done with the entry.
// The padding keeps the producer's cursor, the consumer's cursor and the count on separate
// cache lines, so neither side's private writes slow the other.
struct TCircularBuffer {
    HGLOBAL RecordHandle;
    HGLOBAL BufferHandle;
    PMidiBufferItem pStart;
    PMidiBufferItem pEnd;
    char padPut[64];
    PMidiBufferItem pNextPut;  // producer only
    char padGet[64];
    PMidiBufferItem pNextGet;  // consumer only
    char padCount[64];
    std::uint16_t Error;
    std::uint16_t Capacity;
    std::atomic<std::uint16_t> EventCount;
};
using PCircularBuffer = TCircularBuffer*;
static_assert(std::atomic<std::uint16_t>::is_always_lock_free);

// The largest capacity whose entries fit one 16-bit block.
constexpr std::uint16_t kMaxCircularBufferCapacity = 0xFFFF / sizeof(TMidiBufferItem);

// A new empty buffer, or nullptr when a block is refused or Capacity is 0 or above
// kMaxCircularBufferCapacity.
PCircularBuffer CircularBufferCreate(std::uint16_t Capacity);
// Frees both blocks; nullptr does nothing.
void CircularBufferDestroy(PCircularBuffer Buffer);
// Consumer side (main thread): copy the oldest entry without removing it / remove it.
// Both return false, changing nothing, when the buffer is empty.
bool CircularBufferPeek(PCircularBuffer Buffer, TMidiBufferItem& Item);
bool CircularBufferDrop(PCircularBuffer Buffer);
