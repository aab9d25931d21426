// Turns one MIDI event into the fixed-column line both monitor panes show: time stamp, status
// and data bytes in upper-case hex columns, then the message's name; a system-exclusive block
// becomes its byte count and a hex dump of at most 200 of its bytes. Pure functions; it runs
// once per incoming message, so it writes straight into the result with no formatting library.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "midi/MidiType.h"

// Names by the status's high nibble minus 8 (0x80 "Note Off" ... 0xF0 "System Message").
extern const std::array<std::string_view, 8> MidiStatusNames;
// Names of the system statuses 0xF0 to 0xFF, by the status's low nibble.
extern const std::array<std::string_view, 16> SystemMessageNames;

// At most this many bytes of a block are dumped.
constexpr std::size_t kSysexDumpLimit = 200;

std::string MidiEventToMonitorText(const TMyMidiEvent& event);

// Same line, written over `line`'s contents. Reuses its capacity, so a caller that keeps one
// string for message after message stops allocating once the string has held a long line.
void MidiEventToMonitorText(const TMyMidiEvent& event, std::string& line);

// "XX " for each of the first min(length, 200) bytes. Reads nothing, and gives an empty text,
// when length is 0 or bytes is null.
std::string SysexToHexText(const std::uint8_t* bytes, std::uint16_t length);
