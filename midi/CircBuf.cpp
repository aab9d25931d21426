/*
 * Creates and destroys the ring and holds its consumer side. A ring is two blocks, one for the
 * record and one for the entries, and the record keeps both handles so that it can be freed from
 * its pointer alone. Peek and Drop judge emptiness by EventCount, not by comparing the cursors,
 * which are equal both when the ring is empty and when it is full.
 */
#include "midi/CircBuf.h"

#include <new>

#include "platform/GlobalMemory.h"

void* AllocSharedLockedBlock(std::uint16_t size, HGLOBAL& handle) {
    handle = mm::GlobalAlloc(kSharedBlockFlags, size);
    if (!handle) return nullptr;
    void* pointer = mm::GlobalLock(handle);
    // A block that cannot be locked is given back here, so a null return leaves the caller nothing
    // to free.
    if (!pointer) {
        mm::GlobalFree(handle);
        handle = HGLOBAL{};
    }
    return pointer;
}

void FreeSharedLockedBlock(HGLOBAL handle, void* /*pointer*/) {
    if (!handle) return;
    mm::GlobalUnlock(handle);
    mm::GlobalFree(handle);
}

PCircularBuffer CircularBufferCreate(std::uint16_t Capacity) {
    // Out of range: a zero-sized ring could never store, and a larger one would not fit a block.
    if (Capacity == 0 || Capacity > kMaxCircularBufferCapacity) return nullptr;
    HGLOBAL recordHandle;
    void* record = AllocSharedLockedBlock(sizeof(TCircularBuffer), recordHandle);
    if (!record) return nullptr;
    HGLOBAL entriesHandle;
    // The range check above keeps this product within 16 bits: with 16-byte entries the largest
    // capacity is 4095, which gives 65520 bytes.
    auto* entries = static_cast<PMidiBufferItem>(AllocSharedLockedBlock(
        static_cast<std::uint16_t>(Capacity * sizeof(TMidiBufferItem)), entriesHandle));
    if (!entries) {
        FreeSharedLockedBlock(recordHandle, record);
        return nullptr;
    }
    auto* buffer = new (record) TCircularBuffer{};
    buffer->RecordHandle = recordHandle;
    buffer->BufferHandle = entriesHandle;
    buffer->pStart = entries;
    buffer->pEnd = entries + Capacity;
    buffer->pNextPut = entries;
    buffer->pNextGet = entries;
    buffer->Error = 0;
    buffer->Capacity = Capacity;
    buffer->EventCount.store(0, std::memory_order_relaxed);
    return buffer;
}

void CircularBufferDestroy(PCircularBuffer Buffer) {
    if (!Buffer) return;
    // Copied out first, because the record lies inside the block that this handle frees.
    HGLOBAL recordHandle = Buffer->RecordHandle;
    FreeSharedLockedBlock(Buffer->BufferHandle, Buffer->pStart);
    Buffer->~TCircularBuffer();
    FreeSharedLockedBlock(recordHandle, Buffer);
}

bool CircularBufferPeek(PCircularBuffer Buffer, TMidiBufferItem& Item) {
    if (Buffer->EventCount.load(std::memory_order_acquire) == 0) return false;
    Item = *Buffer->pNextGet;
    return true;
}

bool CircularBufferDrop(PCircularBuffer Buffer) {
    if (Buffer->EventCount.load(std::memory_order_acquire) == 0) return false;
    PMidiBufferItem next = Buffer->pNextGet + 1;
    // pEnd is one past the last slot: with a capacity of 4, the step from slot 3 reaches pEnd and
    // goes back to slot 0.
    Buffer->pNextGet = next == Buffer->pEnd ? Buffer->pStart : next;
    // Release: our reads of the slot happen before the producer may reuse it.
    Buffer->EventCount.fetch_sub(1, std::memory_order_release);
    return true;
}
