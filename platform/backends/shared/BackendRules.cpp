/*
 * Checks the arguments of MIDI calls and looks up error texts, keeping no state of its own. A
 * header passes PrepareHeader, then CheckQueueable, then UnprepareHeader, and the bits in its
 * dwFlags record how far it has come. Each of the three calls CheckHeader first, because they go
 * on to read the header's fields.
 */
#include "platform/backends/shared/BackendRules.h"

#include "platform/WideText.h"

namespace traqueta {

MMRESULT CheckHeader(LPMIDIHDR header, UINT size) {
    return header == nullptr || size < sizeof(MIDIHDR) ? MMSYSERR_INVALPARAM : MMSYSERR_NOERROR;
}

MMRESULT PrepareHeader(LPMIDIHDR header, UINT size) {
    // MMSYSERR_NOERROR is zero, so the branch is taken only for a refusal, which is passed on
    // unchanged.
    if (MMRESULT r = CheckHeader(header, size)) return r;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(LPMIDIHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// The buffer is checked again: a caller may have changed it since the header was prepared.
MMRESULT CheckQueueable(LPMIDIHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    if (header->lpData == nullptr || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

MMRESULT CheckOpenArguments(const void* handleOut, DWORD_PTR callback, DWORD flags) {
    // Only the callback type bits are compared, so other open flags pass.
    if ((flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    if (handleOut == nullptr || callback == 0) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

const char* ErrorTextOf(const ErrorTexts& texts, MMRESULT code) {
    // Codes are unsigned and MMSYSERR_BASE is 0, so no lower bound is needed here.
    // MIDIERR_UNPREPARED equals MIDIERR_BASE and gives midi[0]; a code between the two ranges
    // gives nullptr.
    if (code <= MMSYSERR_LASTERROR) return texts.system[code - MMSYSERR_BASE];
    if (code >= MIDIERR_BASE && code <= MIDIERR_LASTERROR) return texts.midi[code - MIDIERR_BASE];
    return nullptr;
}

MMRESULT CopyErrorText(const ErrorTexts& texts, MMRESULT code, LPWSTR text, UINT capacity) {
    const char* wording = ErrorTextOf(texts, code);
    if (wording == nullptr) return MMSYSERR_BADERRNUM;
    if (text == nullptr || capacity == 0) return MMSYSERR_INVALPARAM;
    Utf8ToWide(wording, text, capacity);
    return MMSYSERR_NOERROR;
}

}  // namespace traqueta
