#include "platform/backends/winmm/WinmmMidiServices.h"

namespace traqueta {

UINT WinmmMidiServices::midiInGetNumDevs() { return ::midiInGetNumDevs(); }

MMRESULT WinmmMidiServices::midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) {
    return ::midiInGetDevCapsW(uDeviceID, pmic, cbmic);
}

MMRESULT WinmmMidiServices::midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return ::midiInGetErrorTextW(mmrError, pszText, cchText);
}

MMRESULT WinmmMidiServices::midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                       DWORD_PTR dwInstance, DWORD fdwOpen) {
    return ::midiInOpen(phmi, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WinmmMidiServices::midiInClose(HMIDIIN hmi) { return ::midiInClose(hmi); }

MMRESULT WinmmMidiServices::midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiInPrepareHeader(hmi, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiInUnprepareHeader(hmi, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiInAddBuffer(hmi, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiInStart(HMIDIIN hmi) { return ::midiInStart(hmi); }

MMRESULT WinmmMidiServices::midiInStop(HMIDIIN hmi) { return ::midiInStop(hmi); }

MMRESULT WinmmMidiServices::midiInReset(HMIDIIN hmi) { return ::midiInReset(hmi); }

UINT WinmmMidiServices::midiOutGetNumDevs() { return ::midiOutGetNumDevs(); }

MMRESULT WinmmMidiServices::midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc,
                                               UINT cbmoc) {
    return ::midiOutGetDevCapsW(uDeviceID, pmoc, cbmoc);
}

MMRESULT WinmmMidiServices::midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) {
    return ::midiOutGetErrorTextW(mmrError, pszText, cchText);
}

MMRESULT WinmmMidiServices::midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                                        DWORD_PTR dwInstance, DWORD fdwOpen) {
    return ::midiOutOpen(phmo, uDeviceID, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WinmmMidiServices::midiOutClose(HMIDIOUT hmo) { return ::midiOutClose(hmo); }

MMRESULT WinmmMidiServices::midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) {
    return ::midiOutShortMsg(hmo, dwMsg);
}

MMRESULT WinmmMidiServices::midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiOutPrepareHeader(hmo, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
    return ::midiOutUnprepareHeader(hmo, pmh, cbmh);
}

MMRESULT WinmmMidiServices::midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) {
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
