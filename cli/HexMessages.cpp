/*
 * Turns the hex words of a send request into complete MIDI messages, or into one text naming the
 * first problem. ParseHexMessages works in two passes: it first joins all words into one run of
 * bytes, then cuts that run at its status bytes, so a message may be spread over several words.
 * MessageLength gives the size of the short messages, while system-exclusive blocks are measured
 * by searching for their F7.
 */
#include "cli/HexMessages.h"

#include <cstdio>

namespace traqueta::cli {

namespace {

// Gives -1 for anything that is not a hex digit, which is how the parser tells a bad word.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Hex(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Bytes of a message with this status, the status included; 0 for a status no message has.
std::size_t MessageLength(std::uint8_t status) {
    // 8n, 9n, An, Bn and En reach the default and are 3 bytes long. A data byte under 80 would
    // land there too, so the caller must refuse it first.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 2;
        case 0xF0:
            break;
        default:
            return 3;
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 1;
        default:
            return 0;  // F4, F5, F9, FD: undefined; F0/F7 are handled by the caller
    }
}

}  // namespace

// Any error returns at once with only the text, so the caller gets either every message or none.
std::variant<std::vector<OutgoingMessage>, std::string> ParseHexMessages(
    const std::vector<std::string>& words) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& word : words) {
        std::string digits = word;
        // A word of just "0x" keeps its prefix and then fails, since x is no hex digit. One prefix
        // is taken off per word.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
            digits.erase(0, 2);
        bool good = !digits.empty() && digits.size() % 2 == 0;
        for (char c : digits) good = good && HexDigit(c) >= 0;
        if (!good)
            return "bad hex \"" + word +
                   "\": each byte is two hex digits (00 to FF), e.g. 90 3C 64 or F0 7E 7F 06 01 F7";
        // The even length checked above makes digits[i + 1] valid. "903C40" gives 144, 60 and 64.
        for (std::size_t i = 0; i < digits.size(); i += 2)
            bytes.push_back(
                static_cast<std::uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
    }
    if (bytes.empty()) return std::string("nothing to send: give the bytes in hex after OUTPUT");

    std::vector<OutgoingMessage> messages;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t status = bytes[at];
        // Positions in the error texts count from 1 over all words together, not within one word.
        const std::string where = "byte " + std::to_string(at + 1) + " (" + Hex(status) + ")";
        if (status < 0x80)
            return "lone data byte at " + where +
                   ": every message starts with a status byte (80 to FF)";
        if (status == 0xF7) return "F7 at " + where + " ends no system-exclusive block";
        if (status == 0xF0) {
            // For F0 7E 7F 06 01 F7 at position 0, `end` stops at 5 and the block is 6 bytes long.
            std::size_t end = at + 1;
            while (end < bytes.size() && bytes[end] < 0x80) ++end;
            // The end of the bytes is tested before bytes[end] is read. Any other status inside a
            // block, even a real-time one such as F8, stops the search and is refused.
            if (end == bytes.size() || bytes[end] != 0xF7)
                return "unterminated sysex starting at " + where +
                       ": a block ends with F7, and holds only data bytes (00 to 7F) before it";
            // The limit counts the F0 and the F7 as well.
            if (end - at + 1 > 0xFFFF) return "sysex at " + where + " is longer than 65535 bytes";
            messages.push_back({{bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(end + 1)}});
            at = end + 1;
            continue;
        }
        const std::size_t length = MessageLength(status);
        if (length == 0) return "undefined status at " + where + ": it has no known length";
        // For a lone 90 3C the length is 3, so i = 2 runs past the end and the text asks for 2
        // data bytes. A new status in a data byte's place is refused the same way.
        for (std::size_t i = 1; i < length; ++i)
            if (at + i >= bytes.size() || bytes[at + i] >= 0x80)
                return "message at " + where + " is cut short: it needs " +
                       std::to_string(length - 1) + " data byte(s) (00 to 7F)";
        messages.push_back({{bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length)}});
        at += length;
    }
    return messages;
}

}  // namespace traqueta::cli
