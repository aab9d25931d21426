/*
 * Gives the `mm::` functions their target: one process-wide pointer, `g_current`, which a
 * `ScopedMidiServices` guard sets and puts back. Each forwarding function loads the pointer, then
 * either calls the same-named method of that instance or gives a fixed answer when there is none.
 * The two full-name methods at the end are the defaults for a backend that does not override them,
 * and they ask the same object for its caps record.
 */
#include "platform/MidiServices.h"

#include <atomic>

#include "platform/WideText.h"

namespace {

// Read on the main thread only; atomic so a test's driver thread may never see a torn value.
std::atomic<MidiServices*> g_current{nullptr};

}  // namespace

// The old pointer is saved in the initializer, before the body replaces it, so guards can nest.
// They must end in reverse order of creation, or an inner instance comes back after its own guard
// has ended.
ScopedMidiServices::ScopedMidiServices(MidiServices& services) : previous_(g_current.load()) {
    g_current.store(&services);
}

ScopedMidiServices::~ScopedMidiServices() { g_current.store(previous_); }

// With no services installed there are no devices and every device call is refused.
#define FORWARD(name, params, args)                  \
    MMRESULT mm::name params {                       \
        MidiServices* s = g_current.load();          \
        return s ? s->name args : MMSYSERR_NODRIVER; \
    }

// Not made with FORWARD: its refusal, MMSYSERR_NODRIVER, is 6 and would read as six devices.
UINT mm::midiInGetNumDevs() {
    // Loaded once, so the null test and the call use the same instance.
    MidiServices* s = g_current.load();
    return s ? s->midiInGetNumDevs() : 0;
}

UINT mm::midiOutGetNumDevs() {
    MidiServices* s = g_current.load();
    return s ? s->midiOutGetNumDevs() : 0;
}

// The parameter and argument lists carry their own parentheses, which keep their commas from
// splitting the macro's three arguments.
FORWARD(midiInGetDevCapsW, (UINT_PTR d, LPMIDIINCAPSW p, UINT c), (d, p, c))
FORWARD(midiInGetErrorTextW, (MMRESULT e, LPWSTR t, UINT c), (e, t, c))
FORWARD(midiInOpen, (LPHMIDIIN h, UINT d, DWORD_PTR cb, DWORD_PTR i, DWORD f), (h, d, cb, i, f))
FORWARD(midiInClose, (HMIDIIN h), (h))
FORWARD(midiInPrepareHeader, (HMIDIIN h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiInUnprepareHeader, (HMIDIIN h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiInAddBuffer, (HMIDIIN h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiInStart, (HMIDIIN h), (h))
FORWARD(midiInStop, (HMIDIIN h), (h))
FORWARD(midiInReset, (HMIDIIN h), (h))

FORWARD(midiOutGetDevCapsW, (UINT_PTR d, LPMIDIOUTCAPSW p, UINT c), (d, p, c))
FORWARD(midiOutGetErrorTextW, (MMRESULT e, LPWSTR t, UINT c), (e, t, c))
FORWARD(midiOutOpen, (LPHMIDIOUT h, UINT d, DWORD_PTR cb, DWORD_PTR i, DWORD f), (h, d, cb, i, f))
FORWARD(midiOutClose, (HMIDIOUT h), (h))
FORWARD(midiOutShortMsg, (HMIDIOUT h, DWORD m), (h, m))
FORWARD(midiOutPrepareHeader, (HMIDIOUT h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiOutUnprepareHeader, (HMIDIOUT h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiOutLongMsg, (HMIDIOUT h, LPMIDIHDR p, UINT c), (h, p, c))
FORWARD(midiOutReset, (HMIDIOUT h), (h))
FORWARD(midiOutGetVolume, (HMIDIOUT h, LPDWORD v), (h, v))
FORWARD(midiOutSetVolume, (HMIDIOUT h, DWORD v), (h, v))
FORWARD(midiOutCachePatches, (HMIDIOUT h, UINT b, LPWORD p, UINT f), (h, b, p, f))
FORWARD(midiOutCacheDrumPatches, (HMIDIOUT h, UINT b, LPWORD p, UINT f), (h, b, p, f))
FORWARD(midiOutMessage, (HMIDIOUT h, UINT m, DWORD_PTR a, DWORD_PTR b), (h, m, a, b))

FORWARD(midiInGetFullName, (UINT_PTR d, std::string& n), (d, n))
FORWARD(midiOutGetFullName, (UINT_PTR d, std::string& n), (d, n))

#undef FORWARD

MMRESULT MidiServices::midiInGetFullName(UINT_PTR uDeviceID, std::string& name) {
    MIDIINCAPSW caps{};
    const MMRESULT r = midiInGetDevCapsW(uDeviceID, &caps, sizeof caps);
    // `name` changes only on success; after a refusal the caller still has its old text. The
    // length bounds the read if the record has no terminating zero.
    if (r == MMSYSERR_NOERROR) name = WideToUtf8(caps.szPname, MAXPNAMELEN);
    return r;
}

MMRESULT MidiServices::midiOutGetFullName(UINT_PTR uDeviceID, std::string& name) {
    MIDIOUTCAPSW caps{};
    const MMRESULT r = midiOutGetDevCapsW(uDeviceID, &caps, sizeof caps);
    if (r == MMSYSERR_NOERROR) name = WideToUtf8(caps.szPname, MAXPNAMELEN);
    return r;
}
