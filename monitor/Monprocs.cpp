#include "monitor/Monprocs.h"

#include <algorithm>

// Laid out by hand: rows of four, as the status values run.
// clang-format off
const std::array<std::string_view, 8> MidiStatusNames = {
    "Note Off",       "Note On",            "Key Aftertouch", "Control Change",
    "Program Change", "Channel Aftertouch", "Pitch Bend",     "System Message",
};

const std::array<std::string_view, 16> SystemMessageNames = {
    "System Exclusive", "MTC Quarter Frame", "Song Position Pointer", "Song Select",
    "Undefined",        "Undefined",         "Tune Request",          "System Exclusive End",
    "Timing Clock",     "Undefined",         "Start",                 "Continue",
    "Stop",             "Undefined",         "Active Sensing",        "System Reset",
};
// clang-format on

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::string_view kFallbackLine = "Unrecognized MIDI Event";
constexpr std::string_view kSysexHead = "Sysex (";
constexpr std::string_view kSysexCountEnd = "): ";

// The columns of the three short layouts: time stamp 1-8, status 12-13, first data byte
// 21-22, second data byte 27-28, name from 34. Every gap is spaces.
constexpr std::size_t kStatusColumn = 11;
constexpr std::size_t kData1Column = 20;
constexpr std::size_t kData2Column = 26;
constexpr std::size_t kNameColumn = 33;

void PutHexByte(char* at, std::uint8_t value) {
    at[0] = kHexDigits[value >> 4];
    at[1] = kHexDigits[value & 0x0F];
}

std::size_t DumpedBytes(const std::uint8_t* bytes, std::uint16_t length) {
    return bytes ? std::min<std::size_t>(length, kSysexDumpLimit) : 0;
}

// Writes 3 * count characters: "XX " per byte.
void PutHexDump(char* out, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, out += 3) {
        PutHexByte(out, bytes[i]);
        out[2] = ' ';
    }
}

// One line of the one-, two- or three-byte layout; `dataBytes` says how many data columns.
void ShortLine(const TMyMidiEvent& event, int dataBytes, std::string_view name, std::string& line) {
    line.assign(kNameColumn + name.size(), ' ');
    char* out = line.data();
    // High and low halves of the time stamp, 4 digits each, are together its 8 digits.
    for (int i = 0; i < 8; ++i) out[i] = kHexDigits[(event.Time >> (28 - 4 * i)) & 0x0F];
    PutHexByte(out + kStatusColumn, event.MidiMessage);
    if (dataBytes >= 1) PutHexByte(out + kData1Column, event.Data1);
    if (dataBytes >= 2) PutHexByte(out + kData2Column, event.Data2);
    std::copy(name.begin(), name.end(), out + kNameColumn);
}

// "Sysex (<length in decimal>): " and the dump, sized once. A length without bytes (an
// event filled in by hand) dumps nothing rather than reading through a null pointer.
void SysexLine(const TMyMidiEvent& event, std::string& line) {
    char digits[5];  // 65535 at most
    std::size_t digitCount = 0;
    std::uint16_t rest = event.SysexLength;
    do {
        digits[sizeof digits - 1 - digitCount++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);

    const std::uint8_t* bytes = event.Sysex.get();
    const std::size_t dumped = DumpedBytes(bytes, event.SysexLength);
    line.resize(kSysexHead.size() + digitCount + kSysexCountEnd.size() + 3 * dumped);
    char* out = line.data();
    out = std::copy(kSysexHead.begin(), kSysexHead.end(), out);
    out = std::copy(digits + sizeof digits - digitCount, digits + sizeof digits, out);
    out = std::copy(kSysexCountEnd.begin(), kSysexCountEnd.end(), out);
    PutHexDump(out, bytes, dumped);
}

}  // namespace

std::string SysexToHexText(const std::uint8_t* bytes, std::uint16_t length) {
    std::string text(3 * DumpedBytes(bytes, length), ' ');
    PutHexDump(text.data(), bytes, text.size() / 3);
    return text;
}

void MidiEventToMonitorText(const TMyMidiEvent& event, std::string& line) {
    const std::uint8_t status = event.MidiMessage;
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            return ShortLine(event, 2, MidiStatusNames[(status - 0x80) / 16], line);
        case 0xC0:
        case 0xD0:
            return ShortLine(event, 1, MidiStatusNames[(status - 0x80) / 16], line);
        case 0xF0:
            switch (status) {
                case 0xF0:
                    return SysexLine(event, line);
                case 0xF1:
                case 0xF3:
                    return ShortLine(event, 1, SystemMessageNames[status & 0x0F], line);
                case 0xF2:
                    return ShortLine(event, 2, SystemMessageNames[2], line);
                default:
                    return ShortLine(event, 0, SystemMessageNames[status & 0x0F], line);
            }
        default:
            line.assign(kFallbackLine);  // 0x00-0x7F is no status byte
    }
}

std::string MidiEventToMonitorText(const TMyMidiEvent& event) {
    std::string line;
    MidiEventToMonitorText(event, line);
    return line;
}
