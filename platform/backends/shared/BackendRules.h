// The rules every device-services backend of ours applies the same way before it touches a
// device: handle numbers, the mapper's device numbers, the header checks, the open arguments,
// the error-text lookup and the callback call. One place, so that the backends cannot drift.
#pragma once

#include <array>

#include "platform/MidiServices.h"

namespace traqueta {

// Far above any device number, so that a handle is never taken for one (the volume and
// message calls accept both).
constexpr DWORD_PTR kFirstHandle = 0x10000;

// Hands out the handles of one services object: never 0, never reused while it lives.
class HandleNumbers {
public:
    DWORD_PTR Next() { return next_++; }

private:
    DWORD_PTR next_ = kFirstHandle;
};

// The output mapper: MIDI_MAPPER as a 32-bit number, or -1 widened to a pointer.
inline bool IsMapperId(UINT_PTR id) { return id == MIDI_MAPPER || id == ~UINT_PTR{0}; }

// A header record of the full size.
MMRESULT CheckHeader(LPMIDIHDR header, UINT size);
// Marks the header prepared; a header without a buffer is refused. Preparing twice is
// harmless, as on the platform.
MMRESULT PrepareHeader(LPMIDIHDR header, UINT size);
// Clears the prepared flag; refused while the device still holds the header.
MMRESULT UnprepareHeader(LPMIDIHDR header, UINT size);
// A header that may be handed to the device now (midiInAddBuffer, midiOutLongMsg): prepared,
// not already queued (queued twice, it would loop the queue), and with a buffer.
MMRESULT CheckQueueable(LPMIDIHDR header, UINT size);
// The flags of a header the device takes, and of one it hands back.
inline void MarkQueued(LPMIDIHDR header) {
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
}
inline void MarkReturned(LPMIDIHDR header) {
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
}

// Only function callbacks are offered; the handle out and the callback are required.
MMRESULT CheckOpenArguments(const void* handleOut, DWORD_PTR callback, DWORD flags);

// A backend's own wording for every result code the platform defines: MMSYSERR_BASE ..
// MMSYSERR_LASTERROR, then MIDIERR_BASE .. MIDIERR_LASTERROR.
struct ErrorTexts {
    std::array<const char*, MMSYSERR_LASTERROR - MMSYSERR_BASE + 1> system;
    std::array<const char*, MIDIERR_LASTERROR - MIDIERR_BASE + 1> midi;
};
// The wording for `code`, or nullptr for a number that is no result code.
const char* ErrorTextOf(const ErrorTexts& texts, MMRESULT code);
// midiInGetErrorTextW / midiOutGetErrorTextW over `texts`: an unknown code is refused before
// the buffer is looked at, and the buffer is left alone; a text too long is cut to fit.
MMRESULT CopyErrorText(const ErrorTexts& texts, MMRESULT code, LPWSTR text, UINT capacity);

// Calls a driver callback as the platform does, the handle as the first argument.
inline void Notify(MidiCallbackProc callback, DWORD_PTR handle, UINT message, DWORD_PTR instance,
                   DWORD_PTR param1 = 0, DWORD_PTR param2 = 0) {
    callback(reinterpret_cast<HMIDI>(handle), message, instance, param1, param2);
}

}  // namespace traqueta
