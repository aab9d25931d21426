#include "midi/MidiCallback.h"

#include "platform/HiddenWindow.h"

bool CircularBufferPut(PCircularBuffer Buffer, const TMidiBufferItem* Item) {
    // Acquire pairs with the consumer's release in drop: its reads of a slot are finished
    // before we overwrite it.
    if (Buffer->EventCount.load(std::memory_order_acquire) >= Buffer->Capacity) return false;
    *Buffer->pNextPut = *Item;
    PMidiBufferItem next = Buffer->pNextPut + 1;
    Buffer->pNextPut = next == Buffer->pEnd ? Buffer->pStart : next;
    Buffer->EventCount.fetch_add(1, std::memory_order_release);  // publishes the entry
    return true;
}

void CALLBACK MidiDriverCallback(HMIDI /*hMidi*/, UINT wMsg, DWORD_PTR dwInstance,
                                 DWORD_PTR dwParam1, DWORD_PTR dwParam2) {
    auto* info = reinterpret_cast<PMidiCtlInfo>(dwInstance);
    switch (wMsg) {
        case MIM_DATA:
        case MIM_LONGDATA:
        case MIM_LONGERROR: {
            // The whole parameter is compared: only a lone real-time byte matches, never a
            // header address whose low byte happens to be 0xF8 or 0xFE.
            if (!info) return;
            if (dwParam1 == 0xF8 && info->FilterMTC.load(std::memory_order_relaxed)) return;
            if (dwParam1 == 0xFE && info->FilterAS.load(std::memory_order_relaxed)) return;
            if (wMsg == MIM_DATA && info->SysexOnly.load(std::memory_order_relaxed)) return;
            if (!info->PBuffer) return;
            TMidiBufferItem item;
            item.timestamp = static_cast<std::uint32_t>(dwParam2);
            if (wMsg == MIM_DATA) {
                item.data = static_cast<std::uint32_t>(dwParam1);
                item.sysex = nullptr;
            } else {
                item.data = 0;
                item.sysex = reinterpret_cast<PMidiHdr>(dwParam1);
            }
            const bool stored = CircularBufferPut(info->PBuffer, &item);
            if (!PostMessageW(info->hWindow, stored ? kNoticeInput : kNoticeOverflow, 0, 0)) {
                // The window's queue is full: keep count, so a stored entry is not stranded
                // without its notice and a lost message is still reported.
                (stored ? info->LostInputNotices : info->LostOverflowNotices)
                    .fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
        case MOM_DONE:
            if (!info) return;
            PostMessageW(info->hWindow, kNoticeOutputDone, 0, static_cast<LPARAM>(dwParam1));
            return;
        default:
            return;
    }
}
