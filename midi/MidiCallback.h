// The procedure the MIDI driver calls on its own thread, and the buffer's put that it uses.
#pragma once

#include "midi/CircBuf.h"
#include "midi/MidiDefs.h"
#include "platform/MmSystem.h"

// Window messages the callback posts to the hidden window in the control block.
constexpr UINT kNoticeInput = 0x3C3;       // an entry was stored (same number as MIM_DATA)
constexpr UINT kNoticeOverflow = 0x400;    // the buffer was full, the message was lost (WM_USER)
constexpr UINT kNoticeOutputDone = 0x3C9;  // lParam: the header the output driver returned

// Producer side of the circular buffer: copies Item in and publishes it; false when full.
// Allocates nothing and takes no lock.
[[nodiscard]] bool CircularBufferPut(PCircularBuffer Buffer, const TMidiBufferItem* Item);

// dwInstance is the component's TMidiCtlInfo. Filters (counting what the Timing Clock and Active
// Sensing switches drop), stores one entry and posts one notice; calls nothing else. A notice that
// cannot be posted is counted in the control block.
void CALLBACK MidiDriverCallback(HMIDI hMidi, UINT wMsg, DWORD_PTR dwInstance, DWORD_PTR dwParam1,
                                 DWORD_PTR dwParam2);
