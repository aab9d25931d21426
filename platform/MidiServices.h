// The contract with the operating system's MIDI device services.
//
// `MidiServices` has one operation per platform function the MIDI units call, with the
// platform's names and signatures. The free functions in namespace `mm` forward to the
// process-wide current instance, so a unit reads like the platform calls it makes
// (`mm::midiInOpen(...)`) while tests, benchmarks and each operating system plug in
// their own services.
//
// What every backend guarantees (tests/support/MidiServicesConformance.h checks it against
// each of them):
// - Threads. Calls come from the main thread. MIM_OPEN/MOM_OPEN and MIM_CLOSE/MOM_CLOSE are
//   delivered on the calling thread before open or close returns, and so are the headers a
//   reset hands back. MIM_DATA, MIM_LONGDATA, MIM_LONGERROR, kMimDataLost and MOM_DONE come
//   from a thread of the driver (JACK's real-time thread, for one): the callback must not lock,
//   allocate or block. One device's callbacks never overlap, except where a test injects them.
// - Endings. After midiInStop, midiInReset, midiInClose, midiOutReset or midiOutClose returns,
//   the callback is not called again for what it ended (a callback in flight is waited for),
//   apart from the MIM_CLOSE/MOM_CLOSE of the close itself.
// - Headers. Prepare sets MHDR_PREPARED; midiInAddBuffer and midiOutLongMsg set MHDR_INQUEUE
//   and clear MHDR_DONE; the driver clears MHDR_INQUEUE and sets MHDR_DONE when it hands the
//   header back (MIM_LONGDATA, MOM_DONE). Refused, and left untouched: no header or one shorter
//   than MIDIHDR, or no buffer (lpData null or dwBufferLength 0) -> MMSYSERR_INVALPARAM; not
//   prepared -> MIDIERR_UNPREPARED; already queued -> MIDIERR_STILLPLAYING; unprepare while
//   queued -> MIDIERR_STILLPLAYING; midiInClose with headers still queued -> MIDIERR_STILLPLAYING
//   (the device stays open).
// - System exclusive. A block fills the queued input headers in the order they were added,
//   each as full as it can be before the next is used, all with the block's one time stamp;
//   bytes no header can take are dropped and reported once per run with kMimDataLost. Reset
//   hands back every queued header, empty (dwBytesRecorded 0) and in order. After midiOutReset
//   returns, every block sent has had its MOM_DONE, once.
// - Time stamps: milliseconds since midiInStart; nothing is delivered before the start or
//   after the stop.
// - Refusals. A number past the last device (or the mapper, for input) -> MMSYSERR_BADDEVICEID,
//   before the other arguments are looked at; a handle never handed out or already closed ->
//   MMSYSERR_INVALHANDLE; open: not CALLBACK_FUNCTION -> MMSYSERR_INVALFLAG, no handle out or
//   no callback -> MMSYSERR_INVALPARAM; caps: no record or a short one -> MMSYSERR_INVALPARAM.
// - Error texts. Every code the device calls answer with (MMSYSERR_NOERROR..MMSYSERR_INVALPARAM,
//   MIDIERR_UNPREPARED..MIDIERR_INVALIDSETUP) has a text, the same for input and output, cut to
//   the buffer with its terminating zero; any other number -> MMSYSERR_BADERRNUM. Our own
//   backends word every code the platform defines (wine's winmm lacks 12-21, 70 and 71).
#pragma once

#include <string>

#include "platform/MmSystem.h"

// Our own driver message, beside the platform's MIM_* ones: the driver had to drop input it
// could not deliver, such as the rest of a system-exclusive block when no input header was
// queued. dwParam1 = the number of bytes dropped (0 when the system dropped events without
// saying how many, as the ALSA sequencer does for a reader that fell behind), dwParam2 = the
// time stamp. Sent once per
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

    // Our own addition beside the platform's functions: a device's whole name, where the system
    // has a longer one than the caps record's 31 characters (JACK's and ALSA's port names). By
    // default the record's name, which is all Windows has. Same refusal of a number past the
    // last device as the caps call; the output mapper answers with its name.
    virtual MMRESULT midiInGetFullName(UINT_PTR uDeviceID, std::string& name);
    virtual MMRESULT midiOutGetFullName(UINT_PTR uDeviceID, std::string& name);
};

// Makes `services` the one the free functions below use, for the lifetime of the guard, and
// restores the previous one. Not owned: the instance outlives the guard. Made on the main
// thread before any device is opened.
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

MMRESULT midiInGetFullName(UINT_PTR uDeviceID, std::string& name);
MMRESULT midiOutGetFullName(UINT_PTR uDeviceID, std::string& name);

}  // namespace mm
