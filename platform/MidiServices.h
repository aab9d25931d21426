// The contract with the operating system's MIDI device services.
//
// `MidiServices` has one operation per platform function the MIDI units call, with the
// platform's names and signatures. The free functions in namespace `mm` forward to the
// process-wide current instance, so a unit reads like the platform calls it makes
// (`mm::midiInOpen(...)`) while tests, benchmarks and each operating system plug in
// their own services.
#pragma once

#include "platform/MmSystem.h"

// Our own driver message, beside the platform's MIM_* ones: the driver had to drop input it
// could not deliver, such as the rest of a system-exclusive block when no input header was
// queued. dwParam1 = the number of bytes dropped, dwParam2 = the time stamp. Sent once per
// dropped run, so that no loss goes unreported. The platform's own drivers never send it.
constexpr UINT kMimDataLost = 0x3D0;

class MidiServices {
public:
    virtual ~MidiServices() = default;

    // Input devices.
    virtual UINT midiInGetNumDevs() = 0;
    virtual MMRESULT midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic) = 0;
    virtual MMRESULT midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) = 0;
    virtual MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                                DWORD_PTR dwInstance, DWORD fdwOpen) = 0;
    virtual MMRESULT midiInClose(HMIDIIN hmi) = 0;
    virtual MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiInStart(HMIDIIN hmi) = 0;
    virtual MMRESULT midiInStop(HMIDIIN hmi) = 0;
    virtual MMRESULT midiInReset(HMIDIIN hmi) = 0;

    // Output devices. The volume calls take a device number cast to a handle, as the
    // platform allows.
    virtual UINT midiOutGetNumDevs() = 0;
    virtual MMRESULT midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc) = 0;
    virtual MMRESULT midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText) = 0;
    virtual MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                                 DWORD_PTR dwInstance, DWORD fdwOpen) = 0;
    virtual MMRESULT midiOutClose(HMIDIOUT hmo) = 0;
    virtual MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) = 0;
    virtual MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh) = 0;
    virtual MMRESULT midiOutReset(HMIDIOUT hmo) = 0;
    virtual MMRESULT midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume) = 0;
    virtual MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) = 0;
    virtual MMRESULT midiOutCachePatches(HMIDIOUT hmo, UINT uBank, LPWORD pwpa, UINT fuCache) = 0;
    virtual MMRESULT midiOutCacheDrumPatches(HMIDIOUT hmo, UINT uPatch, LPWORD pwkya,
                                             UINT fuCache) = 0;
    virtual MMRESULT midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) = 0;
};

// The services the free functions below use. Not owned; the caller keeps the instance
// alive while it is current. Set on the main thread before any device is opened.
void SetMidiServices(MidiServices* services);
MidiServices* CurrentMidiServices();

// Makes `services` current for the lifetime of the guard and restores the previous one.
class ScopedMidiServices {
public:
    explicit ScopedMidiServices(MidiServices& services);
    ~ScopedMidiServices();
    ScopedMidiServices(const ScopedMidiServices&) = delete;
    ScopedMidiServices& operator=(const ScopedMidiServices&) = delete;

private:
    MidiServices* previous_;
};

namespace mm {

UINT midiInGetNumDevs();
MMRESULT midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic);
MMRESULT midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText);
MMRESULT midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                    DWORD fdwOpen);
MMRESULT midiInClose(HMIDIIN hmi);
MMRESULT midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiInStart(HMIDIIN hmi);
MMRESULT midiInStop(HMIDIIN hmi);
MMRESULT midiInReset(HMIDIIN hmi);

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc);
MMRESULT midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText);
MMRESULT midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT midiOutClose(HMIDIOUT hmo);
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
MMRESULT midiOutReset(HMIDIOUT hmo);
MMRESULT midiOutGetVolume(HMIDIOUT hmo, LPDWORD pdwVolume);
MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume);
MMRESULT midiOutCachePatches(HMIDIOUT hmo, UINT uBank, LPWORD pwpa, UINT fuCache);
MMRESULT midiOutCacheDrumPatches(HMIDIOUT hmo, UINT uPatch, LPWORD pwkya, UINT fuCache);
MMRESULT midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2);

}  // namespace mm
