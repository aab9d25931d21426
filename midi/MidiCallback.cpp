#include "midi/MidiCallback.h"

#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"

namespace {

// Posts a notice; when the window's queue is full, counts it so the component can still
// announce it with a later notice. The main thread may have emptied its queue between the
// refusal and the count, and would then see the count only with the next message: a second
// post makes sure a notice follows. It is an input notice because that one announces nothing
// by itself when the buffer is empty, where an extra overflow notice would report a loss that
// never happened.
void Notify(PMidiCtlInfo info, UINT notice, std::atomic<std::uint32_t>& lost) {
    if (PostMessageW(info->hWindow, notice, 0, 0)) return;
    lost.fetch_add(1, std::memory_order_release);
    PostMessageW(info->hWindow, kNoticeInput, 0, 0);
}

// Leaves a refused header for the main thread to give back to the driver. With every slot
// taken it stays out until the device is closed, as it did before slots existed.
void ParkHeader(PMidiCtlInfo info, PMidiHdr header) {
    for (auto& slot : info->ParkedHeaders) {
        PMidiHdr empty = nullptr;
        if (slot.compare_exchange_strong(empty, header, std::memory_order_release,
                                         std::memory_order_relaxed)) {
            info->ParkedCount.fetch_add(1, std::memory_order_release);
            return;
        }
    }
}

}  // namespace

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
            if (dwParam1 == 0xF8 && info->FilterMTC.load(std::memory_order_relaxed)) {
                info->HiddenClocks.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            if (dwParam1 == 0xFE && info->FilterAS.load(std::memory_order_relaxed)) {
                info->HiddenActiveSensing.fetch_add(1, std::memory_order_relaxed);
                return;
            }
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
            if (CircularBufferPut(info->PBuffer, &item)) {
                Notify(info, kNoticeInput, info->LostInputNotices);
                // The header goes back to the driver only when this entry is read: a main
                // loop that lets notices gather must not keep it for a whole frame.
                if (item.sysex) HurryMessages();
                return;
            }
            if (item.sysex) {
                info->LostBytes.fetch_add(item.sysex->dwBytesRecorded, std::memory_order_relaxed);
                ParkHeader(info, item.sysex);
            }
            Notify(info, kNoticeOverflow, info->LostOverflowNotices);
            return;
        }
        // A short message the driver found invalid never reaches us: it is counted as a loss
        // rather than dropped without a word.
        case MIM_ERROR:
        case kMimDataLost:
            if (!info || !info->PBuffer) return;
            if (wMsg == kMimDataLost) {
                info->LostBytes.fetch_add(dwParam1, std::memory_order_relaxed);
                // No byte count: the driver does not know how much it dropped. The notice's
                // post publishes the flag to the main thread.
                if (dwParam1 == 0) info->LossUncounted.store(true, std::memory_order_relaxed);
            }
            Notify(info, kNoticeOverflow, info->LostOverflowNotices);
            return;
        case MOM_DONE:
            if (!info) return;
            PostMessageW(info->hWindow, kNoticeOutputDone, 0, static_cast<LPARAM>(dwParam1));
            return;
        default:
            return;
    }
}
