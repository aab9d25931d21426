// Multimedia MIDI types and constants.
// On Windows these come from the platform headers; elsewhere this header declares
// the same names with the same layout, so the MIDI units compile unchanged on both.
#pragma once

#include <cstdint>

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#else

#include <cstddef>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using WCHAR = char16_t;  // UTF-16, as on the platform, so the caps records keep their size
using UINT_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using MMRESULT = UINT;
using MMVERSION = UINT;
using HGLOBAL = std::uintptr_t;  // an opaque handle, never the block's address
using LPWSTR = WCHAR*;
using LPWORD = WORD*;
using LPDWORD = DWORD*;

// These structs are declared but have no body here; they exist only to make each handle a pointer
// type of its own. Passing an HMIDIIN where an HMIDIOUT is expected therefore fails to compile,
// and going from the callback's HMIDI to either one takes a cast.
struct HWND__;
using HWND = HWND__*;
struct HMIDI__;
using HMIDI = HMIDI__*;
struct HMIDIIN__;
using HMIDIIN = HMIDIIN__*;
using LPHMIDIIN = HMIDIIN*;
struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;
using LPHMIDIOUT = HMIDIOUT*;

#define CALLBACK
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Counts the terminating zero, so a caps record holds a name of at most 31 characters.
constexpr UINT MAXPNAMELEN = 32;
constexpr UINT MAXERRORLENGTH = 256;

struct midihdr_tag {
    char* lpData;
    DWORD dwBufferLength;
    // How much of the buffer is filled, as against its capacity in dwBufferLength. A 300-byte
    // block delivered into 128-byte headers by `RtMidiInputPort::FillHeaders` records 128, 128 and
    // 44.
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    // A set of MHDR_* bits, changed one by one so that the others survive. A prepared and queued
    // header holds 0x2 | 0x4 = 0x6; handing it back clears 0x4 and sets 0x1, which leaves 0x3,
    // still prepared.
    DWORD dwFlags;
    midihdr_tag* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};
using MIDIHDR = midihdr_tag;
using LPMIDIHDR = MIDIHDR*;

// The platform packs these two records to 1 byte; their sizes are 76 and 84.
#pragma pack(push, 1)
struct tagMIDIINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
struct tagMIDIOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
#pragma pack(pop)
using MIDIINCAPSW = tagMIDIINCAPSW;
using LPMIDIINCAPSW = MIDIINCAPSW*;
using MIDIOUTCAPSW = tagMIDIOUTCAPSW;
using LPMIDIOUTCAPSW = MIDIOUTCAPSW*;
// 2 + 2 + 4 + 32 * 2 + 4 = 76. This holds only with a 2-byte WCHAR: a 4-byte character type would
// make the record 140 bytes.
static_assert(sizeof(MIDIINCAPSW) == 76);
// The same 72 bytes up to the end of the name, then four WORDs and a DWORD: 72 + 8 + 4 = 84.
static_assert(sizeof(MIDIOUTCAPSW) == 84);

// Result codes.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_BASE = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT MMSYSERR_HANDLEBUSY = 12;
constexpr MMRESULT MMSYSERR_INVALIDALIAS = 13;
constexpr MMRESULT MMSYSERR_BADDB = 14;
constexpr MMRESULT MMSYSERR_KEYNOTFOUND = 15;
constexpr MMRESULT MMSYSERR_READERROR = 16;
constexpr MMRESULT MMSYSERR_WRITEERROR = 17;
constexpr MMRESULT MMSYSERR_DELETEERROR = 18;
constexpr MMRESULT MMSYSERR_VALNOTFOUND = 19;
constexpr MMRESULT MMSYSERR_NODRIVERCB = 20;
constexpr MMRESULT MMSYSERR_MOREDATA = 21;
// A bound, not a further error: it equals MMSYSERR_MOREDATA. Nothing is defined from 22 to 63, so
// a loop over all codes has two ranges to cover.
constexpr MMRESULT MMSYSERR_LASTERROR = 21;

// Equal to MIDIERR_UNPREPARED, as MIDIERR_LASTERROR is to MIDIERR_DONT_CONTINUE; a switch naming
// both of a pair does not compile.
constexpr MMRESULT MIDIERR_BASE = 64;
constexpr MMRESULT MIDIERR_UNPREPARED = 64;
constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
constexpr MMRESULT MIDIERR_NOMAP = 66;
constexpr MMRESULT MIDIERR_NOTREADY = 67;
constexpr MMRESULT MIDIERR_NODEVICE = 68;
constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;
constexpr MMRESULT MIDIERR_BADOPENMODE = 70;
constexpr MMRESULT MIDIERR_DONT_CONTINUE = 71;
constexpr MMRESULT MIDIERR_LASTERROR = 71;

// Driver messages.
constexpr UINT MIM_OPEN = 0x3C1;
constexpr UINT MIM_CLOSE = 0x3C2;
constexpr UINT MIM_DATA = 0x3C3;
constexpr UINT MIM_LONGDATA = 0x3C4;
constexpr UINT MIM_ERROR = 0x3C5;
constexpr UINT MIM_LONGERROR = 0x3C6;
constexpr UINT MOM_OPEN = 0x3C7;
constexpr UINT MOM_CLOSE = 0x3C8;
constexpr UINT MOM_DONE = 0x3C9;
// Numbered apart from the other MIM_* messages, after the MOM_* ones. It is the highest driver
// message here, which leaves `kMimDataLost` (0x3D0) free of collisions.
constexpr UINT MIM_MOREDATA = 0x3CC;
constexpr UINT MOM_POSITIONCB = 0x3CA;

// Window messages.
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_USER = 0x0400;

// An unsigned 32-bit value. Widened to a 64-bit UINT_PTR it becomes 0x00000000FFFFFFFF, so compare
// with this constant and not with a UINT_PTR of all ones.
constexpr UINT MIDI_MAPPER = 0xFFFFFFFFu;

// Open flags.
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
// The callback types are values within CALLBACK_TYPEMASK, not separate bits: CALLBACK_FUNCTION
// (0x30000) contains both CALLBACK_WINDOW and CALLBACK_TASK. Mask first, then compare for
// equality.
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_WINDOW = 0x00010000;
constexpr DWORD CALLBACK_TASK = 0x00020000;
constexpr DWORD CALLBACK_THREAD = CALLBACK_TASK;
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;
constexpr DWORD CALLBACK_EVENT = 0x00050000;
// Lies outside the type mask, so it can be added to a callback type: 0x30020 & 0x70000 is still
// CALLBACK_FUNCTION.
constexpr DWORD MIDI_IO_STATUS = 0x00000020;

// Header flags.
constexpr DWORD MHDR_DONE = 0x00000001;
constexpr DWORD MHDR_PREPARED = 0x00000002;
constexpr DWORD MHDR_INQUEUE = 0x00000004;
constexpr DWORD MHDR_ISSTRM = 0x00000008;

// Output technologies.
constexpr WORD MOD_MIDIPORT = 1;
// Technologies are consecutive numbers to compare for equality, unlike the support bits below,
// which are tested with a mask.
constexpr WORD MOD_SYNTH = 2;
constexpr WORD MOD_SQSYNTH = 3;
constexpr WORD MOD_FMSYNTH = 4;
constexpr WORD MOD_MAPPER = 5;
constexpr WORD MOD_WAVETABLE = 6;
constexpr WORD MOD_SWSYNTH = 7;

// Output support bits.
constexpr DWORD MIDICAPS_VOLUME = 0x0001;
constexpr DWORD MIDICAPS_LRVOLUME = 0x0002;
constexpr DWORD MIDICAPS_CACHE = 0x0004;
constexpr DWORD MIDICAPS_STREAM = 0x0008;

// Patch caching operations.
constexpr UINT MIDI_CACHE_ALL = 1;
constexpr UINT MIDI_CACHE_BESTFIT = 2;
// Equals MIDI_CACHE_ALL | MIDI_CACHE_BESTFIT, so these operations too must be compared whole.
constexpr UINT MIDI_CACHE_QUERY = 3;
constexpr UINT MIDI_UNCACHE = 4;

// Global memory flags.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_DDESHARE = 0x2000;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

#endif  // _WIN32

using PMidiHdr = MIDIHDR*;

// The flags every block shared with a driver thread is allocated with.
constexpr UINT kSharedBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;
// 0x0002 + 0x0040 + 0x2000. Outside the conditional, so it also checks the values that the Windows
// headers supply.
static_assert(kSharedBlockFlags == 0x2042);

// The driver callback's signature, for inputs and outputs alike.
using MidiCallbackProc = void(CALLBACK*)(HMIDI hMidi, UINT wMsg, DWORD_PTR dwInstance,
                                         DWORD_PTR dwParam1, DWORD_PTR dwParam2);
