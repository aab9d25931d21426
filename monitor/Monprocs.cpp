#include "monitor/Monprocs.h"

#include <algorithm>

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

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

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

// One line of the one-, two- or three-byte layout; `dataBytes` says how many data columns.
std::string ShortLine(const TMyMidiEvent& event, int dataBytes, std::string_view name) {
    std::string line(kNameColumn + name.size(), ' ');
    char* out = line.data();
    for (int i = 0; i < 8; ++i) out[i] = kHexDigits[(event.Time >> (28 - 4 * i)) & 0x0F];
    PutHexByte(out + kStatusColumn, event.MidiMessage);
    if (dataBytes >= 1) PutHexByte(out + kData1Column, event.Data1);
    if (dataBytes >= 2) PutHexByte(out + kData2Column, event.Data2);
    std::copy(name.begin(), name.end(), out + kNameColumn);
    return line;
}

}  // namespace

std::string SysexToHexText(const std::uint8_t* bytes, std::uint16_t length) {
    const std::size_t count = std::min<std::size_t>(length, kSysexDumpLimit);
    std::string text(3 * count, ' ');
    for (std::size_t i = 0; i < count; ++i) PutHexByte(text.data() + 3 * i, bytes[i]);
    return text;
}

std::string MidiEventToMonitorText(const TMyMidiEvent& event) {
    const std::uint8_t status = event.MidiMessage;
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
        case 0xE0:
            return ShortLine(event, 2, MidiStatusNames[(status - 0x80) / 16]);
        case 0xC0:
        case 0xD0:
            return ShortLine(event, 1, MidiStatusNames[(status - 0x80) / 16]);
        case 0xF0:
            switch (status) {
                case 0xF0:
                    // A length without bytes (an event filled in by hand) dumps nothing
                    // rather than reading through a null pointer.
                    return "Sysex (" + std::to_string(event.SysexLength) + "): " +
                           (event.Sysex ? SysexToHexText(event.Sysex.get(), event.SysexLength)
                                        : std::string());
                case 0xF1:
                case 0xF3:
                    return ShortLine(event, 1, SystemMessageNames[status & 0x0F]);
                case 0xF2:
                    return ShortLine(event, 2, SystemMessageNames[2]);
                default:
                    return ShortLine(event, 0, SystemMessageNames[status & 0x0F]);
            }
        default:
            return "Unrecognized MIDI Event";
    }
}
