/*
 * Allocates a driver header with its data buffer and frees both through one routine, shared by the
 * destructor and failed construction.
 */
#include "midi/MidiType.h"

#include "midi/CircBuf.h"

TMyMidiHdr::TMyMidiHdr(std::uint16_t BufferSize) {
    if (BufferSize == 0) return;
    hdrPointer = static_cast<PMidiHdr>(AllocSharedLockedBlock(sizeof(MIDIHDR), hdrHandle));
    if (hdrPointer) sysexPointer = AllocSharedLockedBlock(BufferSize, sysexHandle);
    // A throwing constructor skips ~TMyMidiHdr, so whatever was obtained is freed here.
    if (!hdrPointer || !sysexPointer) {
        // The callers write into both blocks at once, so a half-made header must not escape.
        Release();
        throw EOutOfMemory();
    }
    hdrPointer->lpData = static_cast<char*>(sysexPointer);
    hdrPointer->dwBufferLength = BufferSize;
}

TMyMidiHdr::~TMyMidiHdr() { Release(); }

void TMyMidiHdr::Release() {
    // Handles may be 0 and pointers null here, as after a BufferSize of 0.
    FreeSharedLockedBlock(hdrHandle, hdrPointer);
    FreeSharedLockedBlock(sysexHandle, sysexPointer);
    hdrHandle = sysexHandle = 0;
    hdrPointer = nullptr;
    sysexPointer = nullptr;
}
