/*
 * Checks the decoder that turns raw MIDI bytes, or an input event, into numeric fields and one
 * line of English text. DecodeMidi fills a DecodedMidi with the kind, the numbers and any problem
 * found, DecodedText writes such a result into a string the caller keeps, and DecodeMidiText goes
 * from bytes or an event to the text in one call. A table pins the exact wording, further tests
 * pin controller names, fields, note names and events, and a random run at the end checks what
 * must hold for arbitrary input. The tests share no changing state, so they can run in any order.
 */
#include "monitor/MidiDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An empty vector may give a null data() with size 0, so the row without bytes also covers that
// call.
std::string Text(const Bytes& b) { return DecodeMidiText(b.data(), b.size()); }

// A message and the whole line expected for it. The comparison is exact, so a change of wording,
// spacing or suffix in the decoder has to be matched here.
struct TextCase {
    Bytes bytes;
    const char* text;
};

// One row per message kind and per row of the MIDI 1.0 tables worth reading back.
const TextCase kTexts[] = {
    // Channel voice messages, channel nibble 0 = channel 1, F = 16.
    {{0x90, 0x3C, 0x64}, "Note On ch 1 note C4 (60) velocity 100"},
    {{0x9F, 0x3D, 0x7F}, "Note On ch 16 note C#4 (61) velocity 127"},
    {{0x90, 0x45, 0x00}, "Note On ch 1 note A4 (69) velocity 0 (= Note Off)"},
    {{0x8F, 0x00, 0x00}, "Note Off ch 16 note C-1 (0) velocity 0"},
    {{0x83, 0x7F, 0x40}, "Note Off ch 4 note G9 (127) velocity 64"},
    {{0x80, 0x15, 0x40}, "Note Off ch 1 note A0 (21) velocity 64"},
    {{0xA2, 0x3B, 0x32}, "Key Aftertouch ch 3 note B3 (59) pressure 50"},
    {{0xB3, 0x07, 0x64}, "Control Change ch 4 controller 7 (Volume) value 100"},
    {{0xB0, 0x00, 0x05}, "Control Change ch 1 controller 0 (Bank Select) value 5"},
    {{0xB0, 0x01, 0x40}, "Control Change ch 1 controller 1 (Modulation) value 64"},
    {{0xB0, 0x0A, 0x00}, "Control Change ch 1 controller 10 (Pan) value 0"},
    {{0xB0, 0x0B, 0x7F}, "Control Change ch 1 controller 11 (Expression) value 127"},
    {{0xB0, 0x20, 0x01}, "Control Change ch 1 controller 32 (Bank Select LSB) value 1"},
    {{0xB0, 0x27, 0x01}, "Control Change ch 1 controller 39 (Volume LSB) value 1"},
    {{0xB0, 0x03, 0x01}, "Control Change ch 1 controller 3 (undefined) value 1"},
    {{0xB0, 0x23, 0x01}, "Control Change ch 1 controller 35 (undefined) value 1"},
    {{0xB0, 0x40, 0x7F}, "Control Change ch 1 controller 64 (Sustain) value 127 (on)"},
    {{0xB0, 0x40, 0x3F}, "Control Change ch 1 controller 64 (Sustain) value 63 (off)"},
    {{0xB0, 0x43, 0x40}, "Control Change ch 1 controller 67 (Soft Pedal) value 64 (on)"},
    {{0xB0, 0x5B, 0x28}, "Control Change ch 1 controller 91 (Effects 1 Depth (Reverb)) value 40"},
    {{0xB0, 0x65, 0x00}, "Control Change ch 1 controller 101 (RPN MSB) value 0"},
    {{0xB0, 0x78, 0x00}, "Control Change ch 1 controller 120 (All Sound Off) value 0"},
    {{0xB0, 0x79, 0x00}, "Control Change ch 1 controller 121 (Reset All Controllers) value 0"},
    {{0xB0, 0x7A, 0x00}, "Control Change ch 1 controller 122 (Local Control) value 0 (off)"},
    {{0xB0, 0x7B, 0x00}, "Control Change ch 1 controller 123 (All Notes Off) value 0"},
    {{0xB0, 0x7C, 0x00}, "Control Change ch 1 controller 124 (Omni Off) value 0"},
    {{0xB0, 0x7D, 0x00}, "Control Change ch 1 controller 125 (Omni On) value 0"},
    {{0xB0, 0x7E, 0x01}, "Control Change ch 1 controller 126 (Mono On) value 1"},
    {{0xB0, 0x7F, 0x00}, "Control Change ch 1 controller 127 (Poly On) value 0"},
    {{0xC5, 0x12}, "Program Change ch 6 program 19 (counted 1-128; byte 18)"},
    {{0xC0, 0x00}, "Program Change ch 1 program 1 (counted 1-128; byte 0)"},
    {{0xD1, 0x40}, "Channel Aftertouch ch 2 pressure 64"},
    // Pitch bend: LSB first; 00 40 is the centre.
    {{0xE0, 0x00, 0x40}, "Pitch Bend ch 1 bend 0 (14-bit 8192)"},
    {{0xE0, 0x00, 0x00}, "Pitch Bend ch 1 bend -8192 (14-bit 0)"},
    {{0xE0, 0x7F, 0x7F}, "Pitch Bend ch 1 bend +8191 (14-bit 16383)"},
    {{0xE1, 0x01, 0x40}, "Pitch Bend ch 2 bend +1 (14-bit 8193)"},
    // System common.
    {{0xF1, 0x00}, "MTC Quarter Frame piece 0 (frames low) value 0"},
    {{0xF1, 0x35}, "MTC Quarter Frame piece 3 (seconds high) value 5"},
    {{0xF1, 0x72},
     "MTC Quarter Frame piece 7 (hours high and rate) value 2: hours bit 4 = 0, 25 fps"},
    {{0xF1, 0x77},
     "MTC Quarter Frame piece 7 (hours high and rate) value 7: hours bit 4 = 1, 30 fps"},
    {{0xF1, 0x74},
     "MTC Quarter Frame piece 7 (hours high and rate) value 4: hours bit 4 = 0, 30 fps drop-frame"},
    {{0xF2, 0x10, 0x02}, "Song Position Pointer 272 sixteenths (68 quarters)"},
    {{0xF2, 0x01, 0x00}, "Song Position Pointer 1 sixteenths (0.25 quarters)"},
    {{0xF2, 0x7F, 0x7F}, "Song Position Pointer 16383 sixteenths (4095.75 quarters)"},
    {{0xF3, 0x05}, "Song Select song 5"},
    {{0xF6}, "Tune Request"},
    {{0xF7}, "System Exclusive End"},
    {{0xF4}, "Undefined (F4)"},
    {{0xF5}, "Undefined (F5)"},
    {{0xF9}, "Undefined (F9)"},
    {{0xFD}, "Undefined (FD)"},
    // System real time.
    {{0xF8}, "Timing Clock"},
    {{0xFA}, "Start"},
    {{0xFB}, "Continue"},
    {{0xFC}, "Stop"},
    {{0xFE}, "Active Sensing"},
    {{0xFF}, "System Reset"},
    // System exclusive: makers and universal sub-IDs.
    {{0xF0, 0x41, 0x10, 0x42, 0xF7}, "System Exclusive 5 bytes manufacturer 0x41"},
    {{0xF0, 0x00, 0x20, 0x29, 0x01, 0xF7}, "System Exclusive 6 bytes manufacturer 0x00 0x20 0x29"},
    {{0xF0, 0x00, 0x00, 0x0E, 0xF7}, "System Exclusive 5 bytes manufacturer 0x00 0x00 0x0E"},
    {{0xF0, 0x7D, 0x01, 0xF7}, "System Exclusive 4 bytes non-commercial (0x7D)"},
    {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
     "System Exclusive 6 bytes universal non-real-time (0x7E) device 127 (all) sub-ID 06 01 "
     "General Information: Identity Request"},
    {{0xF0, 0x7E, 0x10, 0x06, 0x02, 0x43, 0x00, 0x41, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0xF7},
     "System Exclusive 15 bytes universal non-real-time (0x7E) device 16 sub-ID 06 02 "
     "General Information: Identity Reply from manufacturer 0x43"},
    {{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x20, 0x29, 0x01, 0xF7},
     "System Exclusive 10 bytes universal non-real-time (0x7E) device 0 sub-ID 06 02 "
     "General Information: Identity Reply from manufacturer 0x00 0x20 0x29"},
    {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
     "System Exclusive 6 bytes universal non-real-time (0x7E) device 127 (all) sub-ID 09 01 "
     "General MIDI: General MIDI 1 System On"},
    {{0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7},
     "System Exclusive 6 bytes universal non-real-time (0x7E) device 127 (all) sub-ID 09 03 "
     "General MIDI: General MIDI 2 System On"},
    {{0xF0, 0x7E, 0x00, 0x01, 0x00, 0x00, 0xF7},
     "System Exclusive 7 bytes universal non-real-time (0x7E) device 0 sub-ID 01 00 Sample Dump "
     "Header"},
    {{0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7},
     "System Exclusive 6 bytes universal non-real-time (0x7E) device 0 sub-ID 7F 00 ACK"},
    {{0xF0, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x7F, 0xF7},
     "System Exclusive 8 bytes universal real-time (0x7F) device 127 (all) sub-ID 04 01 Device "
     "Control: Master Volume"},
    {{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x00, 0x00, 0x00, 0xF7},
     "System Exclusive 10 bytes universal real-time (0x7F) device 127 (all) sub-ID 01 01 MIDI Time "
     "Code: Full Message"},
    {{0xF0, 0x7F, 0x00, 0x06, 0x02, 0xF7},
     "System Exclusive 6 bytes universal real-time (0x7F) device 0 sub-ID 06 02 MIDI Machine "
     "Control Command"},
    {{0xF0, 0x7F, 0x00, 0x50, 0x02, 0xF7},
     "System Exclusive 6 bytes universal real-time (0x7F) device 0 sub-ID 50 02"},
    {{0xF0, 0x7E, 0x05, 0xF7}, "System Exclusive 4 bytes universal non-real-time (0x7E) device 5"},
    {{0xF0, 0xF7}, "System Exclusive 2 bytes"},
    // Cut, continued and malformed input: said, never guessed.
    {{0xF0, 0x43, 0x10, 0x4C},
     "System Exclusive 4 bytes manufacturer 0x43, no F7 end (cut or continued)"},
    {{0xF0}, "System Exclusive 1 byte, no F7 end (cut or continued)"},
    {{0xF0, 0x00, 0x20, 0xF7},
     "System Exclusive 4 bytes manufacturer 0x00 (three-byte identifier cut)"},
    {{0x90, 0x3C}, "Note On ch 1 incomplete: 2 of 3 bytes"},
    {{0xB0}, "Control Change ch 1 incomplete: 1 of 3 bytes"},
    {{0xC0}, "Program Change ch 1 incomplete: 1 of 2 bytes"},
    {{0xF2, 0x10}, "Song Position Pointer incomplete: 2 of 3 bytes"},
    {{0x90, 0x80, 0xFF}, "Note On ch 1 bad data byte (0x80 or more where a data byte belongs)"},
    {{0xE0, 0x00, 0x90}, "Pitch Bend ch 1 bad data byte (0x80 or more where a data byte belongs)"},
    {{0x3C, 0x64}, "Data byte 3C without status (2 bytes)"},
    {{0x00}, "Data byte 00 without status"},
    {{}, "No bytes"},
    {{0xC0, 0x05, 0x06}, "Program Change ch 1 program 6 (counted 1-128; byte 5) (+1 extra bytes)"},
    {{0xF8, 0xF8}, "Timing Clock (+1 extra bytes)"},
};

TEST(MidiDecoderText, ReadsTheMidiTables) {
    // EXPECT lets the remaining rows run after a mismatch. Two rows worked through: F2 10 02
    // carries its low seven bits first, so 0x10 + 2 * 128 = 272 sixteenths, and 272 / 4 = 68
    // quarters. F1 72 is piece 7 with value 2, binary 0010: bit 0 is bit 4 of the hours (0), and
    // the two bits above it give rate 1, which is 25 fps. Value 7, binary 0111, gives hours bit 1
    // and rate 3, 30 fps.
    for (const TextCase& c : kTexts) EXPECT_EQ(Text(c.bytes), c.text);
}

TEST(MidiDecoderText, NamesEveryDefinedControllerAndNoUndefinedOne) {
    // The undefined numbers of the control change table.
    const std::vector<int> undefined = {
        3,   9,   14,  15,  20,  21,  22,  23,  24,  25,  26,  27,  28,  29,  30,  31,  35,  41, 46,
        47,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,  62,  63,  85,  86,  87,  88,  89, 90,
        102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119};
    // Checks both directions at once: a number in the list must give an empty name, and a number
    // outside it must give some name. That includes the channel mode numbers 120 to 127, which are
    // not in the list.
    for (int n = 0; n < 128; ++n) {
        const bool isUndefined =
            std::find(undefined.begin(), undefined.end(), n) != undefined.end();
        EXPECT_EQ(ControllerName(n).empty(), isUndefined) << "controller " << n;
    }
    // Each LSB partner of a named MSB (0-31) is that name with " LSB".
    for (int n = 0; n < 32; ++n) {
        // An unnamed MSB has no partner to compare; its number plus 32 is in the undefined list
        // too, as with 3 and 35, so the loop above has already required an empty name there.
        if (ControllerName(n).empty()) continue;
        // For example, 7 is "Volume", so 39 must be "Volume LSB".
        EXPECT_EQ(ControllerName(n + 32), std::string(ControllerName(n)) + " LSB") << n;
    }
    // Numbers just outside 0 to 127 give an empty name, the same answer as an undefined
    // controller.
    EXPECT_EQ(ControllerName(-1), "");
    EXPECT_EQ(ControllerName(128), "");
}

TEST(MidiDecoderFields, CarryTheNumbers) {
    const Bytes bend = {0xE5, 0x00, 0x00};
    DecodedMidi d = DecodeMidi(bend.data(), bend.size());
    // The channel is the low nibble plus one, so 0xE5 is channel 6. Both data bytes are 0, so
    // value14 is 0, and bend is that value less the centre: 0 - 8192 = -8192.
    EXPECT_EQ(d.kind, MidiKind::PitchBend);
    EXPECT_EQ(d.channel, 6);
    EXPECT_EQ(d.bend, -8192);
    EXPECT_EQ(d.value14, 0);
    EXPECT_EQ(d.problem, MidiProblem::None);

    const Bytes cc = {0xBF, 0x40, 0x7F};
    d = DecodeMidi(cc.data(), cc.size());
    EXPECT_EQ(d.kind, MidiKind::ControlChange);
    EXPECT_EQ(d.channel, 16);
    EXPECT_EQ(d.controller, 64);
    EXPECT_EQ(d.value, 127);

    const Bytes spp = {0xF2, 0x10, 0x02};
    d = DecodeMidi(spp.data(), spp.size());
    EXPECT_EQ(d.kind, MidiKind::SongPosition);
    // Channel 0 means that the message has no channel; real channels count from 1 to 16.
    EXPECT_EQ(d.channel, 0);
    // Low seven bits first: 0x10 + (0x02 << 7) = 16 + 256 = 272.
    EXPECT_EQ(d.value14, 272);

    const Bytes three = {0xF0, 0x00, 0x20, 0x29, 0xF7};
    d = DecodeMidi(three.data(), three.size());
    EXPECT_EQ(d.maker, SysexMaker::Manufacturer);
    // A leading 00 announces a three-byte identifier. The two bytes after it are packed into one
    // number, 0x20 << 8 | 0x29 = 0x2029.
    EXPECT_EQ(d.manufacturer, 0x2029u);

    // After F0 and the universal ID 7F come the device ID, sub-ID 1 and sub-ID 2, in that order;
    // the fields below are bytes 2, 3 and 4 counted from 0.
    const Bytes universal = {0xF0, 0x7F, 0x10, 0x04, 0x01, 0x00, 0x40, 0xF7};
    d = DecodeMidi(universal.data(), universal.size());
    EXPECT_EQ(d.maker, SysexMaker::UniversalRealTime);
    EXPECT_EQ(d.deviceId, 0x10);
    EXPECT_EQ(d.subId1, 0x04);
    EXPECT_EQ(d.subId2, 0x01);

    const Bytes cut = {0xF0, 0x41};
    // The maker byte is there but the closing F7 is not, so the result carries a problem instead
    // of being rejected.
    EXPECT_EQ(DecodeMidi(cut.data(), cut.size()).problem, MidiProblem::NoSysexEnd);
    // A null pointer counts as no input even when the length says 5; nothing is read through it.
    EXPECT_EQ(DecodeMidi(nullptr, 5).kind, MidiKind::Empty);
}

// The octave is note / 12 - 1 and the name comes from note % 12. For 60 that is 5 - 1 = 4 and
// remainder 0, C4; for 127 it is 10 - 1 = 9 and remainder 7, G9. Numbers outside 0 to 127 give
// "?".
TEST(MidiDecoderText, NoteNamesPutMiddleCAtC4) {
    const struct {
        int note;
        const char* name;
    } cases[] = {{0, "C-1"},  {11, "B-1"}, {12, "C0"}, {21, "A0"},  {59, "B3"},
                 {60, "C4"},  {61, "C#4"}, {69, "A4"}, {70, "A#4"}, {108, "C8"},
                 {127, "G9"}, {128, "?"},  {-1, "?"}};
    for (const auto& c : cases) {
        // The longest names, such as "C#-1", have four characters, which leaves one char to spare.
        char buf[5];
        EXPECT_EQ(NoteName(c.note, buf), c.name) << c.note;
    }
}

// Events as the input hands them over: a short message reads only the bytes its status takes,
// a block is decoded from its buffer even when the buffer continues a longer block.
TEST(MidiDecoderEvents, DecodeWhatTheInputHandsOver) {
    TMyMidiEvent note;
    note.MidiMessage = 0xC2;
    note.Data1 = 0x07;
    note.Data2 = 0x99;  // not part of a Program Change: must not be read as an extra byte
    EXPECT_EQ(DecodeMidiText(note), "Program Change ch 3 program 8 (counted 1-128; byte 7)");

    TMyMidiEvent clock;
    clock.MidiMessage = 0xF8;
    // A Timing Clock is a single byte, so this value must not appear in the text. Raw input
    // differs: the bytes F8 F8 do get the "(+1 extra bytes)" suffix in the table above.
    clock.Data1 = 0x12;
    EXPECT_EQ(DecodeMidiText(clock), "Timing Clock");

    TMyMidiEvent stray;
    // Below 0x80, so this is a data byte where a status belongs. It counts as one byte, so the
    // text has no byte count.
    stray.MidiMessage = 0x45;
    EXPECT_EQ(DecodeMidiText(stray), "Data byte 45 without status");

    TMyMidiEvent block;
    // The status marks the event as System Exclusive, while the bytes to decode are in the buffer.
    // This buffer does not begin with F0, so it reads as the continuation of a longer block; the
    // same bytes passed raw would be data bytes without a status.
    block.MidiMessage = 0xF0;
    block.SysexLength = 3;
    block.Sysex = std::make_unique<std::uint8_t[]>(3);
    block.Sysex[0] = 0x01;
    block.Sysex[1] = 0x02;
    block.Sysex[2] = 0xF7;
    EXPECT_EQ(DecodeMidiText(block),
              "System Exclusive continuation 3 bytes (no F0: the rest of a longer block)");

    TMyMidiEvent empty;
    // A System Exclusive event with its default length of 0 and no buffer: the F0 in MidiMessage
    // alone does not count as a byte of the block.
    empty.MidiMessage = 0xF0;
    EXPECT_EQ(DecodeMidiText(empty), "No bytes");

    // The kept string is overwritten, not appended to.
    std::string line = "old text that must go";
    DecodeMidiText(clock, line);
    EXPECT_EQ(line, "Timing Clock");
}

// Random bytes of every length: each decodes to one line with no line break, and the fields
// stay in their ranges. Run under the address sanitizer build this catches any read past the
// bytes handed in.
TEST(MidiDecoderFuzz, AnyBytesGiveOneHonestLine) {
    // The fixed seed makes each run draw the same sequence, so a failing round can be reproduced.
    std::mt19937 random(29);
    std::string line;
    for (int round = 0; round < 200000; ++round) {
        // Lengths 0 to 11, from no input at all to more bytes than a short message takes.
        const std::size_t length = random() % 12;
        // Exactly `length` bytes on the heap, so a read past them is caught.
        auto bytes = std::make_unique<std::uint8_t[]>(length ? length : 1);
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly statuses and small values, where the interesting cases are.
            const unsigned r = random();
            // One draw decides both the sort of byte and its value. When r is divisible by 3, bits
            // 8 to 11 pick one of F0 to FF; otherwise bits 8 to 15 are the byte itself. For
            // example, r = 0x1203 is 4611, divisible by 3, and r >> 8 is 0x12, whose low nibble
            // gives F2.
            bytes[i] = static_cast<std::uint8_t>(r % 3 == 0 ? 0xF0 | (r >> 8 & 0x0F) : r >> 8);
        }
        // Length 0 passes null, not the one-byte allocation made above. The third argument is true
        // in every seventh round, so both of its values meet varied lengths and bytes.
        const DecodedMidi d = DecodeMidi(length ? bytes.get() : nullptr, length, round % 7 == 0);
        DecodedText(d, line);
        // ASSERT ends the test at the first bad round, so one fault does not print up to 200000
        // failures.
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.find('\n'), std::string::npos);
        ASSERT_LE(d.channel, 16);
        // The limits follow from the 14-bit value less 8192: 0 gives -8192 and 16383 gives +8191.
        ASSERT_GE(d.bend, -8192);
        ASSERT_LE(d.bend, 8191);
        ASSERT_LE(d.note, 127);
        // A channel message without a problem must be exactly as long as its status calls for.
        // Messages with channel 0 are left out, since a System Exclusive block has no fixed length
        // to compare with.
        if (d.problem == MidiProblem::None && d.channel) {
            ASSERT_EQ(d.length, d.expected);
        }
    }
}

}  // namespace
