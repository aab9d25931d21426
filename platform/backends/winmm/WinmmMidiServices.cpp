#include "platform/backends/winmm/WinmmMidiServices.h"

#include "platform/backends/shared/BackendRules.h"

namespace traqueta {

// The system passes most calls to the device's driver with few checks, and what a driver does
// with a call it should have refused is its own: wine's takes an input header without a buffer,
// and answers a close with a header still queued with MIDIERR_STILLPLAYING yet forgets the
// handle, leaving the device taken until the process ends. So what the contract refuses is
// refused here, before the system sees it, for a device the system knows; a number it does not
// know goes to the system, which answers MMSYSERR_BADDEVICEID without looking further.
namespace {

bool KnownInput(UINT_PTR id) { return id < ::midiInGetNumDevs(); }
bool KnownOutput(UINT_PTR id) { return id < ::midiOutGetNumDevs() || IsMapperId(id); }

// A header the system may prepare or take: a full record with a buffer (checked again when it
// is queued: a caller may have taken the buffer away since).
MMRESULT CheckBuffer(LPMIDIHDR header, UINT size) {
    if (MMRESULT r = CheckHeader(header, size)) return r;
    return header->lpData == nullptr || header->dwBufferLength == 0 ? MMSYSERR_INVALPARAM
                                                                    : MMSYSERR_NOERROR;
}

}  // namespace

UINT WinmmMidiServices::midiInGetNumDevs() { return ::midiInGetNumDevs(); }

MMRESULT WinmmMidiServices::midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) {
    // The system would fill a short record in part and call it done.
    if (KnownInput(uDeviceID) && (pmic == nullptr || cbmic < sizeof *pmic))
        return MMSYSERR_INVALPARAM;
    return ::midiInGetDevCapsW(uDeviceID, pmic, cbmic);
}

MMRESULT WinmmMidiServices::midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return ::midiInGetErrorTextW(mmrError, pszText, cchText);
}

MMRESULT WinmmMidiServices::midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                       DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (KnownInput(uDeviceID))
        if (MMRESULT r = CheckOpenArguments(phmi, dwCallback, fdwOpen)) return r;
    return ::midiInOpen(phmi, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WinmmMidiServices::midiInClose(HMIDIIN hmi) {
    const auto added = added_.find(hmi);
    if (added != added_.end())
        for (LPMIDIHDR header : added->second)
            if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    const MMRESULT result = ::midiInClose(hmi);
    if (result == MMSYSERR_NOERROR && added != added_.end()) added_.erase(added);
    return result;
}

MMRESULT WinmmMidiServices::midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT r = CheckBuffer(pmh, cbmh)) return r;
    return ::midiInPrepareHeader(hmi, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    const MMRESULT result = ::midiInUnprepareHeader(hmi, pmh, cbmh);
    // An unprepared header may be freed by its owner: it is not looked at again.
    if (result == MMSYSERR_NOERROR)
        if (const auto added = added_.find(hmi); added != added_.end())
            std::erase(added->second, pmh);
    return result;
}

MMRESULT WinmmMidiServices::midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    // The system takes a header without a buffer and the driver would write through it.
    if (MMRESULT r = CheckBuffer(pmh, cbmh)) return r;
    const MMRESULT result = ::midiInAddBuffer(hmi, pmh, cbmh);
    if (result == MMSYSERR_NOERROR) {
        std::vector<LPMIDIHDR>& headers = added_[hmi];
        // Those handed back are done with (and may be freed once unprepared).
        std::erase_if(headers, [](LPMIDIHDR h) { return !(h->dwFlags & MHDR_INQUEUE); });
        headers.push_back(pmh);
    }
    return result;
}

MMRESULT WinmmMidiServices::midiInStart(HMIDIIN hmi) { return ::midiInStart(hmi); }

MMRESULT WinmmMidiServices::midiInStop(HMIDIIN hmi) { return ::midiInStop(hmi); }

MMRESULT WinmmMidiServices::midiInReset(HMIDIIN hmi) {
    // A reset stops input; wine's hands the headers back but keeps delivering messages.
    if (MMRESULT r = ::midiInStop(hmi)) return r;
    const MMRESULT result = ::midiInReset(hmi);
    if (result == MMSYSERR_NOERROR) added_.erase(hmi);  // every header is handed back
    return result;
}

UINT WinmmMidiServices::midiOutGetNumDevs() { return ::midiOutGetNumDevs(); }

MMRESULT WinmmMidiServices::midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc,
                                               UINT cbmoc) {
    if (KnownOutput(uDeviceID) && (pmoc == nullptr || cbmoc < sizeof *pmoc))
        return MMSYSERR_INVALPARAM;
    return ::midiOutGetDevCapsW(uDeviceID, pmoc, cbmoc);
}

MMRESULT WinmmMidiServices::midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return ::midiOutGetErrorTextW(mmrError, pszText, cchText);
}

MMRESULT WinmmMidiServices::midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                                        DWORD_PTR dwInstance, DWORD fdwOpen) {
    if (KnownOutput(uDeviceID))
        if (MMRESULT r = CheckOpenArguments(phmo, dwCallback, fdwOpen)) return r;
    return ::midiOutOpen(phmo, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WinmmMidiServices::midiOutClose(HMIDIOUT hmo) { return ::midiOutClose(hmo); }

MMRESULT WinmmMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    return ::midiOutShortMsg(hmo, dwMsg);
}

MMRESULT WinmmMidiServices::midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT r = CheckBuffer(pmh, cbmh)) return r;
    return ::midiOutPrepareHeader(hmo, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiOutUnprepareHeader(hmo, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    if (MMRESULT r = CheckBuffer(pmh, cbmh)) return r;
    return ::midiOutLongMsg(hmo, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiOutReset(HMIDIOUT hmo) { return ::midiOutReset(hmo); }

MMRESULT WinmmMidiServices::midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume) {
    return ::midiOutGetVolume(hmo, pdwVolume);
}

MMRESULT WinmmMidiServices::midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) {
    return ::midiOutSetVolume(hmo, dwVolume);
}

MMRESULT WinmmMidiServices::midiOutCachePatches(HMIDIOUT hmo, UINT uBank, LPWORD pwpa,
                                                UINT fuCache) {
    return ::midiOutCachePatches(hmo, uBank, pwpa, fuCache);
}

MMRESULT WinmmMidiServices::midiOutCacheDrumPatches(HMIDIOUT hmo, UINT uPatch, LPWORD pwkya,
                                                    UINT fuCache) {
    return ::midiOutCacheDrumPatches(hmo, uPatch, pwkya, fuCache);
}

MMRESULT WinmmMidiServices::midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) {
    return ::midiOutMessage(hmo, uMsg, dw1, dw2);
}

}  // namespace traqueta
