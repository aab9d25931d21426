/*
 * Turns MIDI bytes into a DecodedMidi, and that into one line of English text. DecodeMidi sorts by
 * the first byte: system-exclusive blocks go to DecodeSysex, the rest are checked against the
 * length their status calls for before their data bytes are read into fields. What is wrong with a
 * message is kept in a single problem value beside the fields. DecodedText then writes the line
 * from the DecodedMidi alone, without the bytes, so it must test problem before it uses fields
 * that a bad message leaves unfilled. The tables at the top are indexed directly by kind,
 * controller, note or time code value.
 */
#include "monitor/MidiDecoder.h"

#include <array>

namespace {

// Indexed by the value of MidiKind, so the order here must follow that enum: a kind added or moved
// there without its name here shifts the names after it.
constexpr std::array<std::string_view, 22> kKindNames = {
    "Note Off",
    "Note On",
    "Key Aftertouch",
    "Control Change",
    "Program Change",
    "Channel Aftertouch",
    "Pitch Bend",
    "System Exclusive",
    "MTC Quarter Frame",
    "Song Position Pointer",
    "Song Select",
    "Tune Request",
    "System Exclusive End",
    "Timing Clock",
    "Start",
    "Continue",
    "Stop",
    "Active Sensing",
    "System Reset",
    "Undefined",
    "Data byte without status",
    "No bytes",
};

// The controller numbers of the MIDI 1.0 control change table; "" where a number is undefined.
// 32-63 are the LSBs of 0-31 and are named from them.
constexpr std::array<std::string_view, 128> kControllerNames = [] {
    // Starts with every view empty, so a number not assigned below stays empty and DecodedText
    // shows it as "undefined".
    std::array<std::string_view, 128> n{};
    n[0] = "Bank Select";
    n[1] = "Modulation";
    n[2] = "Breath Controller";
    n[4] = "Foot Controller";
    n[5] = "Portamento Time";
    n[6] = "Data Entry";
    n[7] = "Volume";
    n[8] = "Balance";
    n[10] = "Pan";
    n[11] = "Expression";
    n[12] = "Effect Control 1";
    n[13] = "Effect Control 2";
    n[16] = "General Purpose 1";
    n[17] = "General Purpose 2";
    n[18] = "General Purpose 3";
    n[19] = "General Purpose 4";
    n[32] = "Bank Select LSB";
    n[33] = "Modulation LSB";
    n[34] = "Breath Controller LSB";
    n[36] = "Foot Controller LSB";
    n[37] = "Portamento Time LSB";
    n[38] = "Data Entry LSB";
    n[39] = "Volume LSB";
    n[40] = "Balance LSB";
    n[42] = "Pan LSB";
    n[43] = "Expression LSB";
    n[44] = "Effect Control 1 LSB";
    n[45] = "Effect Control 2 LSB";
    n[48] = "General Purpose 1 LSB";
    n[49] = "General Purpose 2 LSB";
    n[50] = "General Purpose 3 LSB";
    n[51] = "General Purpose 4 LSB";
    n[64] = "Sustain";
    n[65] = "Portamento";
    n[66] = "Sostenuto";
    n[67] = "Soft Pedal";
    n[68] = "Legato Footswitch";
    n[69] = "Hold 2";
    n[70] = "Sound Controller 1 (Variation)";
    n[71] = "Sound Controller 2 (Timbre)";
    n[72] = "Sound Controller 3 (Release Time)";
    n[73] = "Sound Controller 4 (Attack Time)";
    n[74] = "Sound Controller 5 (Brightness)";
    n[75] = "Sound Controller 6";
    n[76] = "Sound Controller 7";
    n[77] = "Sound Controller 8";
    n[78] = "Sound Controller 9";
    n[79] = "Sound Controller 10";
    n[80] = "General Purpose 5";
    n[81] = "General Purpose 6";
    n[82] = "General Purpose 7";
    n[83] = "General Purpose 8";
    n[84] = "Portamento Control";
    n[91] = "Effects 1 Depth (Reverb)";
    n[92] = "Effects 2 Depth (Tremolo)";
    n[93] = "Effects 3 Depth (Chorus)";
    n[94] = "Effects 4 Depth (Celeste)";
    n[95] = "Effects 5 Depth (Phaser)";
    n[96] = "Data Increment";
    n[97] = "Data Decrement";
    n[98] = "NRPN LSB";
    n[99] = "NRPN MSB";
    n[100] = "RPN LSB";
    n[101] = "RPN MSB";
    n[120] = "All Sound Off";
    n[121] = "Reset All Controllers";
    n[122] = "Local Control";
    n[123] = "All Notes Off";
    n[124] = "Omni Off";
    n[125] = "Omni On";
    n[126] = "Mono On";
    n[127] = "Poly On";
    return n;
}();

// Indexed by note % 12, so the row begins at C, the pitch of note 0.
constexpr std::array<std::string_view, 12> kPitchNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};

// Indexed by the upper bits of the quarter frame's data byte, 0 to 7; each piece carries four bits
// of the time.
constexpr std::array<std::string_view, 8> kMtcPieces = {
    "frames low",  "frames high",  "seconds low", "seconds high",
    "minutes low", "minutes high", "hours low",   "hours high and rate",
};

// Indexed by the two rate bits that come with the last piece, so the order is that of the code,
// not of the speed.
constexpr std::array<std::string_view, 4> kMtcRates = {"24 fps", "25 fps", "30 fps drop-frame",
                                                       "30 fps"};

// Universal system-exclusive sub-ID#1 names.
std::string_view NonRealTimeName(int id) {
    // An id not listed gives an empty view; PutSysexText then leaves the hex digits to speak for
    // themselves and looks for no sub-ID#2 name either.
    switch (id) {
        case 0x01:
            return "Sample Dump Header";
        case 0x02:
            return "Sample Data Packet";
        case 0x03:
            return "Sample Dump Request";
        case 0x04:
            return "MIDI Time Code";
        case 0x05:
            return "Sample Dump Extensions";
        case 0x06:
            return "General Information";
        case 0x07:
            return "File Dump";
        case 0x08:
            return "MIDI Tuning Standard";
        case 0x09:
            return "General MIDI";
        case 0x0A:
            return "Downloadable Sounds";
        case 0x0B:
            return "File Reference";
        case 0x0C:
            return "MIDI Visual Control";
        case 0x7B:
            return "End of File";
        case 0x7C:
            return "Wait";
        case 0x7D:
            return "Cancel";
        case 0x7E:
            return "NAK";
        case 0x7F:
            return "ACK";
        default:
            return {};
    }
}

// Kept apart from the non-real-time names because the same number means different things: 0x04 is
// Device Control here and MIDI Time Code there.
std::string_view RealTimeName(int id) {
    switch (id) {
        case 0x01:
            return "MIDI Time Code";
        case 0x02:
            return "MIDI Show Control";
        case 0x03:
            return "Notation Information";
        case 0x04:
            return "Device Control";
        case 0x05:
            return "Real Time MTC Cueing";
        case 0x06:
            return "MIDI Machine Control Command";
        case 0x07:
            return "MIDI Machine Control Response";
        case 0x08:
            return "MIDI Tuning Standard";
        case 0x09:
            return "Controller Destination Setting";
        case 0x0A:
            return "Key-based Instrument Control";
        case 0x0B:
            return "Scalable Polyphony MIP";
        case 0x0C:
            return "Mobile Phone Control";
        default:
            return {};
    }
}

// Sub-ID#2 names of the best-known universal messages.
std::string_view SubId2Name(SysexMaker maker, int id1, int id2) {
    // The same pair of ids can be known under one maker and not the other: 04 01 is Master Volume
    // only as a real-time message. A negative id matches none of the rows.
    if (maker == SysexMaker::UniversalNonRealTime) {
        if (id1 == 0x06 && id2 == 0x01) return "Identity Request";
        if (id1 == 0x06 && id2 == 0x02) return "Identity Reply";
        if (id1 == 0x09 && id2 == 0x01) return "General MIDI 1 System On";
        if (id1 == 0x09 && id2 == 0x02) return "General MIDI System Off";
        if (id1 == 0x09 && id2 == 0x03) return "General MIDI 2 System On";
    } else if (maker == SysexMaker::UniversalRealTime) {
        if (id1 == 0x01 && id2 == 0x01) return "Full Message";
        if (id1 == 0x01 && id2 == 0x02) return "User Bits";
        if (id1 == 0x04 && id2 == 0x01) return "Master Volume";
        if (id1 == 0x04 && id2 == 0x02) return "Master Balance";
        if (id1 == 0x04 && id2 == 0x03) return "Master Fine Tuning";
        if (id1 == 0x04 && id2 == 0x04) return "Master Coarse Tuning";
        if (id1 == 0x04 && id2 == 0x05) return "Global Parameter Control";
    }
    return {};
}

// Counts the status byte itself, so 0x90 gives 3 and 0xC5 gives 2. Zero means the status alone
// does not tell the length: a data byte, or F0, whose block runs on to its F7.
std::size_t MessageLength(std::uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) {
        const unsigned kind = status & 0xF0u;
        // Program Change and Channel Aftertouch carry one data byte, the other channel messages
        // two.
        return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        // The status stands alone: Tune Request, F7, the real-time messages and the undefined F4,
        // F5, F9 and FD.
        default:
            return 1;
    }
}

MidiKind SystemKind(std::uint8_t status) {
    switch (status) {
        case 0xF0:
            return MidiKind::SystemExclusive;
        case 0xF1:
            return MidiKind::MtcQuarterFrame;
        case 0xF2:
            return MidiKind::SongPosition;
        case 0xF3:
            return MidiKind::SongSelect;
        case 0xF6:
            return MidiKind::TuneRequest;
        case 0xF7:
            return MidiKind::SystemExclusiveEnd;
        case 0xF8:
            return MidiKind::TimingClock;
        case 0xFA:
            return MidiKind::Start;
        case 0xFB:
            return MidiKind::Continue;
        case 0xFC:
            return MidiKind::Stop;
        case 0xFE:
            return MidiKind::ActiveSensing;
        case 0xFF:
            return MidiKind::SystemReset;
        // F4, F5, F9 and FD, to which MIDI gives no meaning.
        default:
            return MidiKind::Undefined;
    }
}

// Reads the identifiers of a block as far as it reaches. The first and last bytes are read
// unchecked, so length must be at least 1; DecodeMidi returns on an empty message before it calls
// this.
void DecodeSysex(const std::uint8_t* bytes, std::size_t length, DecodedMidi& d) {
    d.kind = MidiKind::SystemExclusive;
    // Without F0 the bytes come from somewhere inside a longer block, so what stands at index 1 is
    // not an identifier and none is read.
    if (bytes[0] != 0xF0) {
        d.problem = MidiProblem::NoSysexStart;
        return;
    }
    // Noted, but decoding goes on: a block cut at its end still has its identifiers at the front.
    if (length < 2 || bytes[length - 1] != 0xF7) d.problem = MidiProblem::NoSysexEnd;
    // The identifier bytes end before a final F7.
    const std::size_t end = bytes[length - 1] == 0xF7 ? length - 1 : length;
    // F0 alone, or F0 F7, names no maker: in F0 F7 the length is 2 and end is 1.
    if (end < 2) return;
    const std::uint8_t id = bytes[1];
    if (id == 0x7E || id == 0x7F) {
        d.maker = id == 0x7E ? SysexMaker::UniversalNonRealTime : SysexMaker::UniversalRealTime;
        // Each field needs its own byte before the F7. F0 7E 7F 06 01 F7 has end 5 and gives
        // device 127, sub-IDs 06 and 01; a shorter header leaves the later fields as they were,
        // which PutSysexText tests for.
        if (end > 2) d.deviceId = bytes[2] & 0x7F;
        if (end > 3) d.subId1 = bytes[3] & 0x7F;
        if (end > 4) d.subId2 = bytes[4] & 0x7F;
        // An identity reply carries the replying device's maker after the sub-IDs.
        if (id == 0x7E && d.subId1 == 0x06 && d.subId2 == 0x02 && end > 5) {
            // A first byte other than 00 is the whole identifier; 00 announces two more bytes.
            if (bytes[5] != 0x00) {
                d.manufacturer = bytes[5];
                d.manufacturerBytes = 1;
            } else if (end > 7) {
                // The leading 00 is not stored but told by the count of 3: 00 01 02 becomes
                // 0x0102. If the reply ends before both bytes, no manufacturer is set.
                d.manufacturer = (std::uint32_t{bytes[6]} << 8) | bytes[7];
                d.manufacturerBytes = 3;
            }
        }
    } else if (id == 0x7D) {
        d.maker = SysexMaker::NonCommercial;
    } else if (id != 0x00) {
        // The identifier directly after F0 follows the same two forms as in an identity reply, one
        // byte here or 00 and two more below.
        d.maker = SysexMaker::Manufacturer;
        d.manufacturer = id;
        d.manufacturerBytes = 1;
    } else if (end > 3) {
        d.maker = SysexMaker::Manufacturer;
        // Packed as above, so PutManufacturer can print either source the same way.
        d.manufacturer = (std::uint32_t{bytes[2]} << 8) | bytes[3];
        d.manufacturerBytes = 3;
    } else {
        // 00 without its two bytes: the identifier is cut.
        d.maker = SysexMaker::Manufacturer;
        d.manufacturer = 0;
        // Replaces a NoSysexEnd set above, since problem holds one value: the text then tells of
        // the cut identifier and not of the absent F7.
        d.problem = MidiProblem::Incomplete;
    }
}

// Text helpers: each appends to the line; none allocates once the line has the capacity.
void Put(std::string& s, std::string_view text) { s.append(text); }

// Builds the digits from the end of the buffer backwards, as the division yields the last digit
// first: 305 writes 5, then 0, then 3.
void PutInt(std::string& s, long value) {
    // The longest 64-bit value takes 20 characters with its sign, so 24 are enough.
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool negative = value < 0;
    // Negated as unsigned, because the lowest long has no positive counterpart and negating it as
    // signed would overflow.
    unsigned long v =
        negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    // The test comes after the first digit, so that 0 is written as "0" and not as nothing.
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) *--p = '-';
    s.append(p, static_cast<std::size_t>(end - p));
}

// Writes the low eight bits as two digits, with a leading zero: 6 gives "06". Higher bits are
// dropped.
void PutHex2(std::string& s, unsigned value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const char pair[2] = {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
    // The pair has no terminating zero, so its length must be given.
    s.append(pair, 2);
}

// Takes the identifier as DecodeSysex packed it: 0x0102 with threeBytes gives "manufacturer 0x00
// 0x01 0x02".
void PutManufacturer(std::string& s, std::uint32_t id, bool threeBytes) {
    Put(s, "manufacturer ");
    if (threeBytes) {
        Put(s, "0x00 0x");
        PutHex2(s, (id >> 8) & 0x7F);
        Put(s, " 0x");
        PutHex2(s, id & 0x7F);
    } else {
        Put(s, "0x");
        PutHex2(s, id);
    }
}

// Goes from the general to the particular and stops where the block did. F0 7E 7F 06 01 F7 gives
// "System Exclusive 6 bytes universal non-real-time (0x7E) device 127 (all) sub-ID 06 01 General
// Information: Identity Request".
void PutSysexText(const DecodedMidi& d, std::string& s) {
    Put(s, "System Exclusive");
    // Ends here because DecodeSysex read no identifiers from such a block.
    if (d.problem == MidiProblem::NoSysexStart) {
        Put(s, " continuation ");
        PutInt(s, static_cast<long>(d.length));
        Put(s, " bytes (no F0: the rest of a longer block)");
        return;
    }
    Put(s, " ");
    PutInt(s, static_cast<long>(d.length));
    Put(s, d.length == 1 ? " byte" : " bytes");
    switch (d.maker) {
        case SysexMaker::None:
            break;
        case SysexMaker::Manufacturer:
            Put(s, " ");
            // DecodeSysex sets Incomplete in one case, the 00 form without its two bytes, so there
            // is no number to print.
            if (d.problem == MidiProblem::Incomplete) {
                Put(s, "manufacturer 0x00 (three-byte identifier cut)");
            } else {
                PutManufacturer(s, d.manufacturer, d.manufacturerBytes == 3);
            }
            break;
        case SysexMaker::NonCommercial:
            Put(s, " non-commercial (0x7D)");
            break;
        case SysexMaker::UniversalNonRealTime:
        case SysexMaker::UniversalRealTime: {
            const bool rt = d.maker == SysexMaker::UniversalRealTime;
            Put(s, rt ? " universal real-time (0x7F)" : " universal non-real-time (0x7E)");
            // A negative value stands for a byte the block did not reach. Device 0 is a real one
            // and is printed.
            if (d.deviceId >= 0) {
                Put(s, " device ");
                PutInt(s, d.deviceId);
                if (d.deviceId == 0x7F) Put(s, " (all)");
            }
            if (d.subId1 >= 0) {
                Put(s, " sub-ID ");
                PutHex2(s, static_cast<unsigned>(d.subId1));
                // Printed before the names are looked up, so an unknown pair still shows its
                // digits.
                if (d.subId2 >= 0) {
                    Put(s, " ");
                    PutHex2(s, static_cast<unsigned>(d.subId2));
                }
                const std::string_view name =
                    rt ? RealTimeName(d.subId1) : NonRealTimeName(d.subId1);
                if (!name.empty()) {
                    Put(s, " ");
                    Put(s, name);
                    // Looked up only under a known sub-ID#1 name, which it refines after a colon.
                    const std::string_view name2 = SubId2Name(d.maker, d.subId1, d.subId2);
                    if (!name2.empty()) {
                        Put(s, ": ");
                        Put(s, name2);
                        // The same condition under which DecodeSysex looks for a maker inside the
                        // reply; the count is tested too, as a reply cut short has none.
                        if (!rt && d.subId1 == 0x06 && d.subId2 == 0x02 &&
                            d.manufacturerBytes != 0) {
                            Put(s, " from ");
                            PutManufacturer(s, d.manufacturer, d.manufacturerBytes == 3);
                        }
                    }
                }
            }
            break;
        }
    }
    // Comes last so that it follows whatever the block did yield.
    if (d.problem == MidiProblem::NoSysexEnd) Put(s, ", no F7 end (cut or continued)");
}

}  // namespace

std::size_t MidiMessageLength(std::uint8_t status) { return MessageLength(status); }

// The kind is used as an index without a check, so it must be one of the 22 that have a name.
std::string_view MidiKindName(MidiKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Counts octaves so that note 60 is C4: 60 % 12 is 0 and 60 / 12 - 1 is 4. The view returned
// points into out, so it lasts as long as the caller's buffer, and no terminating zero is written.
std::string_view NoteName(int note, char (&out)[5]) {
    if (note < 0 || note > 127) {
        out[0] = '?';
        return {out, 1};
    }
    // A letter and maybe a sharp: at most 2 characters, then the octave (at most 2).
    const std::string_view pitch = kPitchNames[static_cast<std::size_t>(note % 12)];
    std::size_t n = 0;
    out[n++] = pitch[0];
    if (pitch.size() > 1) out[n++] = '#';
    const int octave = note / 12 - 1;
    // Only notes 0 to 11 come here, and their octave is -1. Note 1 gives "C#-1", the longest name
    // with 4 characters; the highest, 127, gives "G9", so one digit is enough below.
    if (octave < 0) {
        out[n++] = '-';
        out[n++] = '1';
    } else {
        out[n++] = static_cast<char>('0' + octave);
    }
    return {out, n};
}

std::string_view ControllerName(int controller) {
    // Out of range and undefined give the same empty view; callers cannot tell them apart.
    if (controller < 0 || controller > 127) return {};
    return kControllerNames[static_cast<std::size_t>(controller)];
}

// Each check returns or falls through in an order the later ones rely on: first an empty message,
// then system exclusive, a first byte that is no status, the length, the data bytes, and at last
// the fields.
DecodedMidi DecodeMidi(const std::uint8_t* bytes, std::size_t length, bool isSysexBlock) {
    DecodedMidi d;
    // A null pointer counts as an empty message, whatever length came with it.
    if (!bytes) length = 0;
    d.length = length;
    if (length == 0) return d;
    const std::uint8_t status = bytes[0];
    d.status = status;
    // The flag is what brings in a block that does not begin with F0; by its bytes alone it would
    // be taken for data without status.
    if (status == 0xF0 || isSysexBlock) {
        DecodeSysex(bytes, length, d);
        return d;
    }
    // Running status is not applied: no earlier status is remembered, so a message that begins
    // with a data byte is reported as it is.
    if (status < 0x80) {
        d.kind = MidiKind::DataWithoutStatus;
        d.problem = MidiProblem::NoStatus;
        return d;
    }
    // At least 1 from here on, since data bytes and F0, for which the length is 0, have returned
    // above.
    d.expected = MessageLength(status);
    if (status < 0xF0) {
        // 0x80 to 0xE0 become 0 to 6, so 0x93 gives 9 - 8 = 1, Note On. This needs the seven
        // channel kinds to be the first of MidiKind, in status order.
        d.kind = static_cast<MidiKind>((status >> 4) - 8);
        // Counted from 1, so 0x93 is channel 4 and 0 is left to mean a message without a channel,
        // as DecodedText reads it.
        d.channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
    } else {
        d.kind = SystemKind(status);
    }
    if (length < d.expected) {
        // Kind and channel are already set, so the text can still say which message was cut.
        d.problem = MidiProblem::Incomplete;
        return d;
    }
    // Checks the bytes that belong to the message; any beyond expected are counted but not
    // examined.
    for (std::size_t i = 1; i < d.expected; ++i) {
        if (bytes[i] >= 0x80) {
            d.problem = MidiProblem::BadDataByte;
            return d;
        }
    }
    // Not a reason to stop: the message itself is whole and its fields are filled all the same.
    if (length > d.expected) d.problem = MidiProblem::ExtraBytes;
    // The loop above has shown both to be below 0x80, so the shifts below stay within 14 bits and
    // the table indexes made from them stay in range.
    const int d1 = d.expected > 1 ? bytes[1] : 0;
    const int d2 = d.expected > 2 ? bytes[2] : 0;
    switch (d.kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
            d.note = d1;
            d.velocity = d2;
            break;
        case MidiKind::KeyAftertouch:
            d.note = d1;
            d.pressure = d2;
            break;
        case MidiKind::ControlChange:
            d.controller = d1;
            d.value = d2;
            break;
        case MidiKind::ProgramChange:
            d.program = d1;
            break;
        case MidiKind::ChannelAftertouch:
            d.pressure = d1;
            break;
        case MidiKind::PitchBend:
            // The low seven bits come first: 00 40 gives 0 | (64 << 7) = 8192, the centre, and so
            // bend 0. The range is -8192 to 8191.
            d.value14 = d1 | (d2 << 7);
            d.bend = d.value14 - 8192;
            break;
        case MidiKind::MtcQuarterFrame:
            // The upper three bits say which piece, the lower four carry its value: 0x35 is piece
            // 3 with value 5.
            d.piece = d1 >> 4;
            d.value = d1 & 0x0F;
            break;
        case MidiKind::SongPosition:
            d.value14 = d1 | (d2 << 7);
            break;
        case MidiKind::SongSelect:
            d.value = d1;
            break;
        default:
            break;
    }
    return d;
}

DecodedMidi DecodeMidi(const TMyMidiEvent& event) {
    // The block may be a continuation without F0, hence the flag. With no block the pointer is
    // null and the message is decoded as empty.
    if (event.MidiMessage == 0xF0) return DecodeMidi(event.Sysex.get(), event.SysexLength, true);
    const std::uint8_t bytes[3] = {event.MidiMessage, event.Data1, event.Data2};
    // Only the bytes the status calls for are passed on, so Data2 of a Program Change is not
    // reported as an extra byte. A data byte gets length 1, because MessageLength gives 0 for it
    // and it would pass for an empty message.
    const std::size_t length = event.MidiMessage < 0x80 ? 1 : MessageLength(event.MidiMessage);
    return DecodeMidi(bytes, length);
}

void DecodedText(const DecodedMidi& d, std::string& s) {
    // The text replaces what the line held, so a caller can hand in the same string again and
    // again.
    s.clear();
    switch (d.kind) {
        case MidiKind::Empty:
            Put(s, "No bytes");
            return;
        case MidiKind::DataWithoutStatus:
            Put(s, "Data byte ");
            PutHex2(s, d.status);
            Put(s, " without status");
            if (d.length > 1) {
                Put(s, " (");
                PutInt(s, static_cast<long>(d.length));
                Put(s, " bytes)");
            }
            return;
        case MidiKind::SystemExclusive:
            PutSysexText(d, s);
            return;
        default:
            break;
    }
    // The kinds left here all have a status byte that names them; the three above do not share
    // this layout and have returned.
    Put(s, MidiKindName(d.kind));
    if (d.kind == MidiKind::Undefined) {
        Put(s, " (");
        PutHex2(s, d.status);
        Put(s, ")");
    }
    if (d.channel) {
        Put(s, " ch ");
        PutInt(s, d.channel);
    }
    // Returns before the fields are used: DecodeMidi stopped before filling them, for this problem
    // and the next.
    if (d.problem == MidiProblem::Incomplete) {
        Put(s, " incomplete: ");
        PutInt(s, static_cast<long>(d.length));
        Put(s, " of ");
        PutInt(s, static_cast<long>(d.expected));
        Put(s, " bytes");
        return;
    }
    if (d.problem == MidiProblem::BadDataByte) {
        Put(s, " bad data byte (0x80 or more where a data byte belongs)");
        return;
    }
    // Declared outside the switch because NoteName returns a view into it.
    char note[5];
    switch (d.kind) {
        case MidiKind::NoteOff:
        case MidiKind::NoteOn:
        case MidiKind::KeyAftertouch:
            Put(s, " note ");
            Put(s, NoteName(d.note, note));
            Put(s, " (");
            PutInt(s, d.note);
            Put(s, ")");
            if (d.kind == MidiKind::KeyAftertouch) {
                Put(s, " pressure ");
                PutInt(s, d.pressure);
            } else {
                Put(s, " velocity ");
                PutInt(s, d.velocity);
                // MIDI lets a Note On with velocity 0 end a note; the kind stays Note On, as that
                // is what was sent.
                if (d.kind == MidiKind::NoteOn && d.velocity == 0) Put(s, " (= Note Off)");
            }
            break;
        case MidiKind::ControlChange: {
            Put(s, " controller ");
            PutInt(s, d.controller);
            const std::string_view name = ControllerName(d.controller);
            Put(s, " (");
            Put(s, name.empty() ? std::string_view("undefined") : name);
            Put(s, ") value ");
            PutInt(s, d.value);
            // The switches read below 64 as off; Local Control is 0 off, 127 on.
            if ((d.controller >= 64 && d.controller <= 69) || d.controller == 122)
                Put(s, d.value >= 64 ? " (on)" : " (off)");
            break;
        }
        case MidiKind::ProgramChange:
            Put(s, " program ");
            // Shown both ways, since program lists often count from 1: byte 0 reads as program 1.
            PutInt(s, d.program + 1);
            Put(s, " (counted 1-128; byte ");
            PutInt(s, d.program);
            Put(s, ")");
            break;
        case MidiKind::ChannelAftertouch:
            Put(s, " pressure ");
            PutInt(s, d.pressure);
            break;
        case MidiKind::PitchBend:
            Put(s, " bend ");
            // PutInt writes the minus by itself; the plus is added so that the direction of the
            // bend shows, and the centre stays a bare 0.
            if (d.bend > 0) Put(s, "+");
            PutInt(s, d.bend);
            Put(s, " (14-bit ");
            PutInt(s, d.value14);
            Put(s, ")");
            break;
        case MidiKind::MtcQuarterFrame:
            Put(s, " piece ");
            PutInt(s, d.piece);
            Put(s, " (");
            Put(s, kMtcPieces[static_cast<std::size_t>(d.piece)]);
            Put(s, ") value ");
            PutInt(s, d.value);
            // The last piece shares its four bits: bit 0 is the top bit of the hours, bits 1 and 2
            // the rate. Value 5 gives hours bit 1 and rate 2, "30 fps drop-frame".
            if (d.piece == 7) {
                Put(s, ": hours bit 4 = ");
                PutInt(s, d.value & 1);
                Put(s, ", ");
                Put(s, kMtcRates[static_cast<std::size_t>((d.value >> 1) & 3)]);
            }
            break;
        case MidiKind::SongPosition: {
            // A MIDI beat is a sixteenth note: four to the quarter.
            Put(s, " ");
            PutInt(s, d.value14);
            Put(s, " sixteenths (");
            PutInt(s, d.value14 / 4);
            // Indexed by the remainder, which saves any floating point: 18 sixteenths give 18 / 4
            // = 4 and remainder 2, so "4.5 quarters".
            constexpr std::string_view kQuarterFractions[] = {"", ".25", ".5", ".75"};
            Put(s, kQuarterFractions[d.value14 % 4]);
            Put(s, " quarters)");
            break;
        }
        case MidiKind::SongSelect:
            Put(s, " song ");
            PutInt(s, d.value);
            break;
        default:
            break;
    }
    // The one problem that gets this far, as the others have returned; it is added after the full
    // text of the message. Four bytes under a Note On give "(+1 extra bytes)".
    if (d.problem == MidiProblem::ExtraBytes) {
        Put(s, " (+");
        PutInt(s, static_cast<long>(d.length - d.expected));
        Put(s, " extra bytes)");
    }
}

std::string DecodedText(const DecodedMidi& decoded) {
    std::string line;
    DecodedText(decoded, line);
    return line;
}

// Writes into the caller's line, for decoding many messages with one string; the forms below
// return a new string each time.
void DecodeMidiText(const TMyMidiEvent& event, std::string& line) {
    DecodedText(DecodeMidi(event), line);
}

std::string DecodeMidiText(const TMyMidiEvent& event) { return DecodedText(DecodeMidi(event)); }

std::string DecodeMidiText(const std::uint8_t* bytes, std::size_t length) {
    return DecodedText(DecodeMidi(bytes, length));
}
