/*
 * Constructs the control block inside shared locked memory and tears it down in reverse.
 */
#include "midi/MidiDefs.h"

#include <new>

PMidiCtlInfo MidiCtlInfoCreate() {
    HGLOBAL handle;
    void* block = AllocSharedLockedBlock(sizeof(TMidiCtlInfo), handle);
    if (!block) return nullptr;
    auto* info = new (block) TMidiCtlInfo{};
    info->hMem = handle;
    return info;
}

void MidiCtlInfoDestroy(PMidiCtlInfo info) {
    if (!info) return;
    // Copied out first, since the record holding it is destroyed next.
    HGLOBAL handle = info->hMem;
    info->~TMidiCtlInfo();
    FreeSharedLockedBlock(handle, info);
}
