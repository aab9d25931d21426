/*
 * Decides whether a message is printed, and reads the two option texts that set this up.
 * ParseKinds and ParseChannels split their text at the commas with ForEachItem and set one bit per
 * item. MessageFilter::Shows then sorts each event with KindOf and tests its bits. A mask of 0
 * means no restriction, so the parsers must not give 0 for a text they accept, and they do not, as
 * an empty item is an error.
 */
#include "cli/MessageFilter.h"

#include <cstdlib>

namespace traqueta::cli {

// The order must be that of MessageKind: ParseKinds turns a name's position here straight into the
// enum value.
const std::array<std::string_view, kMessageKinds> kMessageKindNames = {
    "note",   "pressure", "cc",        "pc",      "bend",  "sysex",
    "common", "clock",    "transport", "sensing", "reset", "other",
};

// The Sysex flag is tested before the status byte, so a flagged event is a block whatever its
// status byte holds. Otherwise the high half of the status settles the channel messages, and the
// second switch tells the F0 to FF statuses apart.
MessageKind KindOf(const TMyMidiEvent& event) {
    const std::uint8_t status = event.MidiMessage;
    if (event.Sysex) return MessageKind::kSysex;
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
            return MessageKind::kNote;
        case 0xA0:
        case 0xD0:
            return MessageKind::kPressure;
        case 0xB0:
            return MessageKind::kControl;
        case 0xC0:
            return MessageKind::kProgram;
        case 0xE0:
            return MessageKind::kBend;
        case 0xF0:
            break;
        default:
            return MessageKind::kOther;  // no status byte
    }
    switch (status) {
        case 0xF0:
            return MessageKind::kSysex;
        case 0xF1:
        case 0xF2:
        case 0xF3:
        case 0xF6:
            return MessageKind::kCommon;
        case 0xF8:
            return MessageKind::kClock;
        case 0xFA:
        case 0xFB:
        case 0xFC:
            return MessageKind::kTransport;
        case 0xFE:
            return MessageKind::kSensing;
        case 0xFF:
            return MessageKind::kReset;
        default:
            return MessageKind::kOther;
    }
}

bool MessageFilter::Shows(const TMyMidiEvent& event) const {
    const MessageKind kind = KindOf(event);
    // Both restrictions must hold, so a kind that was not named is dropped before its channel is
    // looked at.
    if (kinds != 0 && !(kinds & Bit(kind))) return false;
    if (channels == 0) return true;
    const std::uint8_t status = event.MidiMessage;
    // The low four bits are the channel counted from 0: B3 tests bit 3, which is channel 4.
    if (!event.Sysex && status >= 0x80 && status < 0xF0) return channels & (1u << (status & 0x0F));
    // If kinds were named, this message's kind has already passed the test above. With channels
    // alone it is hidden.
    return kinds != 0;  // a system message, whose kind --only named
}

namespace {

// Calls `each` with every comma-separated item of `text`; the first error it gives, if any.
template <typename Each>
std::string ForEachItem(const std::string& text, Each each) {
    // Empty items are passed on too: "1," gives "1" and then "", which both parsers refuse.
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (std::string error = each(item); !error.empty()) return error;
        if (comma == std::string::npos) return {};
        start = comma + 1;
    }
}

std::string KindList() {
    std::string list;
    for (std::string_view name : kMessageKindNames) {
        if (!list.empty()) list += ',';
        list += name;
    }
    return list;
}

}  // namespace

// Names must match exactly, in lower case. "note,cc" sets bits 0 and 2, which is 5, and a repeated
// name changes nothing.
std::variant<std::uint16_t, std::string> ParseKinds(const std::string& text) {
    std::uint16_t bits = 0;
    std::string error = ForEachItem(text, [&](const std::string& item) -> std::string {
        for (std::size_t i = 0; i < kMessageKinds; ++i) {
            if (item == kMessageKindNames[i]) {
                bits |= MessageFilter::Bit(static_cast<MessageKind>(i));
                return {};
            }
        }
        return "--only: no kind \"" + item + "\"; the kinds are " + KindList();
    });
    if (!error.empty()) return error;
    return bits;
}

std::variant<std::uint16_t, std::string> ParseChannels(const std::string& text) {
    std::uint16_t bits = 0;
    std::string error = ForEachItem(text, [&](const std::string& item) -> std::string {
        char* end = nullptr;
        // An empty item or one over two characters becomes 0 without calling strtol, which also
        // rules out overflow. `end` is then still null, so the n < 1 test must stay ahead of *end.
        const long n = item.empty() || item.size() > 2 ? 0 : std::strtol(item.c_str(), &end, 10);
        if (n < 1 || n > 16 || *end != '\0')
            return "--channel takes channels 1 to 16 separated by commas, not \"" + item + "\"";
        // Channel 1 is bit 0 and channel 16 is bit 15, so "1,10" gives 1 + 512 = 513.
        bits |= static_cast<std::uint16_t>(1u << (n - 1));
        return {};
    });
    if (!error.empty()) return error;
    return bits;
}

}  // namespace traqueta::cli
