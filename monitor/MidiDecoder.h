// Reads one whole MIDI message (a status and its data bytes, or one system-exclusive block) the
// way a musician reads it: kind, channel 1-16, note name, decimal values, controller names,
// signed pitch bend, song position in beats, MTC quarter-frame pieces, a block's maker and the
// universal sub-IDs. Gives the fields as a struct and as one line of text. Pure functions, no
// state: running status is the caller's business (it hands over whole messages). Any bytes are
// accepted; short or malformed input is said to be so in the text. Decoding allocates nothing;
// the text goes into the caller's string, which stops allocating once it has held a long line.
//
// Notes are named with middle C = C4 = note 60 (so note 0 is C-1, note 127 is G9).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "midi/MidiType.h"

enum class MidiKind : std::uint8_t {
    NoteOff,
    NoteOn,
    KeyAftertouch,
    ControlChange,
    ProgramChange,
    ChannelAftertouch,
    PitchBend,
    SystemExclusive,
    MtcQuarterFrame,
    SongPosition,
    SongSelect,
    TuneRequest,
    SystemExclusiveEnd,
    TimingClock,
    Start,
    Continue,
    Stop,
    ActiveSensing,
    SystemReset,
    Undefined,          // 0xF4, 0xF5, 0xF9, 0xFD
    DataWithoutStatus,  // the first byte is below 0x80
    Empty,              // no bytes at all
};

// What is wrong with the bytes, if anything.
enum class MidiProblem : std::uint8_t {
    None,
    Incomplete,    // fewer data bytes than the status needs
    BadDataByte,   // a byte of 0x80 or more where a data byte belongs
    ExtraBytes,    // more bytes than the status takes (a short message)
    NoStatus,      // first byte below 0x80
    NoSysexEnd,    // a block that does not end with F7 (cut, or continued in the next block)
    NoSysexStart,  // a block that does not start with F0 (the continuation of a longer one)
};

// Which kind of maker identifier a system-exclusive block carries.
enum class SysexMaker : std::uint8_t {
    None,                  // no byte after F0
    Manufacturer,          // one byte 0x01-0x7C, or three bytes 00 xx yy
    NonCommercial,         // 0x7D
    UniversalNonRealTime,  // 0x7E
    UniversalRealTime,     // 0x7F
};

struct DecodedMidi {
    MidiKind kind = MidiKind::Empty;
    MidiProblem problem = MidiProblem::None;
    std::uint8_t status = 0;   // the first byte as it came
    std::uint8_t channel = 0;  // 1-16 for channel messages, 0 otherwise
    std::size_t length = 0;    // bytes handed in
    std::size_t expected = 0;  // bytes the status takes (0 for a block)
    // Channel messages. -1 where the message has no such field.
    int note = -1;        // Note Off/On, Key Aftertouch
    int velocity = -1;    // Note Off/On
    int pressure = -1;    // Key and Channel Aftertouch
    int controller = -1;  // Control Change
    int value = -1;       // Control Change value; Song Select song; MTC quarter frame value
    int program = -1;     // Program Change, as the byte carries it (0-127)
    int bend = 0;         // Pitch Bend, -8192..+8191 around the centre
    int value14 = -1;     // Pitch Bend (0-16383, centre 8192); Song Position (sixteenths)
    int piece = -1;       // MTC quarter frame: which of the 8 pieces
    // System exclusive.
    SysexMaker maker = SysexMaker::None;
    std::uint32_t manufacturer = 0;      // 0x41 for one byte, 0x002029 for 00 20 29
    std::uint8_t manufacturerBytes = 0;  // 1 or 3 (0 when there is none)
    int deviceId = -1;                   // universal messages: 0-127, 127 = all devices
    int subId1 = -1;
    int subId2 = -1;
};

// Decodes `length` bytes at `bytes` (null is taken for no bytes). A block is recognised by
// its first byte F0 or, when `isSysexBlock` says the bytes were one system-exclusive buffer,
// whatever its first byte is (a long block continued in a second buffer).
DecodedMidi DecodeMidi(const std::uint8_t* bytes, std::size_t length, bool isSysexBlock = false);

// One event as the input hands it over: a short message by its status (only the data bytes the
// status takes are read), or its block when the status is F0.
DecodedMidi DecodeMidi(const TMyMidiEvent& event);

// The decoded text, one line, written over `line`. E.g.
//   "Control Change ch 4 controller 7 (Volume) value 100"
//   "Note On ch 1 note C4 (60) velocity 100"
//   "Pitch Bend ch 1 bend -8192 (14-bit 0)"
void DecodedText(const DecodedMidi& decoded, std::string& line);
std::string DecodedText(const DecodedMidi& decoded);

// DecodeMidi then DecodedText.
void DecodeMidiText(const TMyMidiEvent& event, std::string& line);
std::string DecodeMidiText(const TMyMidiEvent& event);
std::string DecodeMidiText(const std::uint8_t* bytes, std::size_t length);

// Bytes a message of this status takes, status included: 3, 2 or 1; 0 for F0 (a block of any
// length) and for a byte below 0x80 (no status).
std::size_t MidiMessageLength(std::uint8_t status);

// Names from the tables, for callers that show fields on their own.
std::string_view MidiKindName(MidiKind kind);
// "C4" for 60, "C#4" for 61, "C-1" for 0. Writes at most 4 characters into `out` and returns
// them; an out-of-range note gives "?".
std::string_view NoteName(int note, char (&out)[5]);
// The MIDI 1.0 controller names; "" for an undefined number.
std::string_view ControllerName(int controller);
