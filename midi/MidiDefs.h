// The control block a component hands to the driver as instance data when it opens a device.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "midi/CircBuf.h"
#include "platform/MmSystem.h"

// Slots for system-exclusive headers that a full buffer refused (see ParkedHeaders).
constexpr std::size_t kMaxParkedHeaders = 64;

// Lives in a shared locked block (zero-filled, so every field starts 0, null or false).
// `PBuffer` and `hWindow` are written only while the device is closed. The three switches
// may be changed by the main thread at any time and are read afresh for every message, hence
// one-byte atomics (relaxed: a change only has to apply from the next message on).
struct TMidiCtlInfo {
    HGLOBAL hMem;                 // the block that holds this record
    PCircularBuffer PBuffer;      // the input component's buffer; null for the output component
    HWND hWindow;                 // where every notice goes
    std::atomic<bool> SysexOnly;  // drop short messages
    std::atomic<bool> FilterMTC;  // drop Timing Clock 0xF8
    std::atomic<bool> FilterAS;   // drop Active Sensing 0xFE
    // Notices the callback could not post because the window's queue was full. Counted so
    // the component can still announce every stored entry and every lost message; the main
    // thread takes them one at a time with each notice it receives.
    std::atomic<std::uint32_t> LostInputNotices;
    std::atomic<std::uint32_t> LostOverflowNotices;
    // System-exclusive bytes lost since the device was opened: those of headers a full buffer
    // refused, and those the driver reported dropping. The main thread takes them with an
    // exchange.
    std::atomic<std::uint64_t> LostBytes;
    // The driver dropped messages without saying how many (the ALSA sequencer empties a
    // reader's whole queue when it overflows): every count of losses since is a lower bound.
    // Raised by the driver's thread before its overflow notice; taken with an exchange.
    std::atomic<bool> LossUncounted;
    // Timing Clock and Active Sensing messages the two switches dropped, so that what the
    // filter hides can still be shown as a count. Only the driver's thread adds (relaxed: the
    // figures are independent tallies, nothing else is published with them); the main thread
    // takes them with an exchange.
    std::atomic<std::uint64_t> HiddenClocks;
    std::atomic<std::uint64_t> HiddenActiveSensing;
    // Headers a full buffer refused. They must go back to the driver, or after a few
    // overflows no system-exclusive input would arrive at all; the callback may not call the
    // driver, so it parks them here (first free slot) and the main thread queues them again
    // on the overflow notice. `ParkedCount` spares the main thread a scan when there are none.
    std::atomic<PMidiHdr> ParkedHeaders[kMaxParkedHeaders];
    std::atomic<std::uint32_t> ParkedCount;
};
using PMidiCtlInfo = TMidiCtlInfo*;
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<PMidiHdr>::is_always_lock_free);

// Allocates a zero-filled control block with its own handle in hMem, or returns nullptr.
PMidiCtlInfo MidiCtlInfoCreate();
// Frees the block through its own handle; nullptr does nothing.
void MidiCtlInfoDestroy(PMidiCtlInfo info);
