// The messages of `--send`: hex bytes from the command line, split into complete MIDI messages
// and system-exclusive blocks, or a text that says what is wrong with them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace traqueta::cli {

// One short message (1 to 3 bytes) or one whole system-exclusive block (F0 ... F7).
struct OutgoingMessage {
    std::vector<std::uint8_t> bytes;
    bool IsSysex() const { return !bytes.empty() && bytes.front() == 0xF0; }
};

// Each word is one or more bytes as pairs of hex digits ("F0", "903C40", "0x7f"), any case.
// Every byte must belong to a complete message: no lone data byte (no running status), no
// status cut short, no block without its F7, nothing after an F7 that began no block. The
// undefined statuses F4, F5, F9 and FD are refused, as no receiver can tell their length.
std::variant<std::vector<OutgoingMessage>, std::string> ParseHexMessages(
    const std::vector<std::string>& words);

}  // namespace traqueta::cli
