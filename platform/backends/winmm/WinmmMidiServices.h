// The real MIDI device services on Windows: every call goes to the system's multimedia
// function of the same name, and its result comes back unchanged. The program makes one at
// start-up and keeps it current for its whole life:
//
//     WinmmMidiServices services;
//     ScopedMidiServices use(services);
//
// Built only for Windows.
#pragma once

#include <map>
#include <vector>

#include "platform/MidiServices.h"

namespace traqueta {

class WinmmMidiServices : public MidiServices {
public:
    UINT midiInGetNumDevs() override;
    MMRESULT midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) override;
    MMRESULT midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) override;
    MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                        DWORD fdwOpen) override;
    MMRESULT midiInClose(HMIDIIN hmi) override;
    MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiInStart(HMIDIIN hmi) override;
    MMRESULT midiInStop(HMIDIIN hmi) override;
    MMRESULT midiInReset(HMIDIIN hmi) override;

    UINT midiOutGetNumDevs() override;
    MMRESULT midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc) override;
    MMRESULT midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) override;
    MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                         DWORD_PTR dwInstance, DWORD fdwOpen) override;
    MMRESULT midiOutClose(HMIDIOUT hmo) override;
    MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) override;
    MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) override;
    MMRESULT midiOutReset(HMIDIOUT hmo) override;
    MMRESULT midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume) override;
    MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) override;
    MMRESULT midiOutCachePatches(HMIDIOUT hmo, UINT uBank, LPWORD pwpa, UINT fuCache) override;
    MMRESULT midiOutCacheDrumPatches(HMIDIOUT hmo, UINT uPatch, LPWORD pwkya,
                                     UINT fuCache) override;
    MMRESULT midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) override;

private:
    // The headers each open input was given, so that a close while one is still queued is
    // refused here: wine's system answers MIDIERR_STILLPLAYING but forgets the handle and
    // leaves the device taken until the process ends. Main thread only, as every call is.
    std::map<HMIDIIN, std::vector<LPMIDIHDR>> added_;
};

}  // namespace traqueta
