// Which messages a monitor prints: --only KINDS and --channel N[,N...]. Pure functions of the
// status byte; what is filtered is still counted as received (the summary says how many).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "midi/MidiType.h"

namespace traqueta::cli {

// The kinds --only names, in the order --help lists them.
enum class MessageKind : std::uint8_t {
    kNote,       // Note Off, Note On (8n, 9n)
    kPressure,   // Key and Channel Aftertouch (An, Dn)
    kControl,    // Control Change (Bn)
    kProgram,    // Program Change (Cn)
    kBend,       // Pitch Bend (En)
    kSysex,      // a system-exclusive block (F0)
    kCommon,     // MTC quarter frame, Song Position, Song Select, Tune Request (F1 F2 F3 F6)
    kClock,      // Timing Clock (F8)
    kTransport,  // Start, Continue, Stop (FA FB FC)
    kSensing,    // Active Sensing (FE)
    kReset,      // System Reset (FF)
    kOther,      // undefined statuses (F4 F5 F9 FD), a lone F7, bytes without a status
};
constexpr std::size_t kMessageKinds = 12;
// Their names on the command line.
extern const std::array<std::string_view, kMessageKinds> kMessageKindNames;

MessageKind KindOf(const TMyMidiEvent& event);

struct MessageFilter {
    std::uint16_t kinds = 0;     // bit n: MessageKind n is shown; 0 shows every kind
    std::uint16_t channels = 0;  // bit n: channel n + 1 is shown; 0 shows every channel

    static constexpr std::uint16_t Bit(MessageKind kind) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(kind));
    }
    bool Active() const { return kinds != 0 || channels != 0; }
    // With --channel, a message without a channel (a system message) is shown only when --only
    // names its kind.
    bool Shows(const TMyMidiEvent& event) const;
};

// "note,cc" -> the kinds' bits; otherwise a text naming the problem.
std::variant<std::uint16_t, std::string> ParseKinds(const std::string& text);
// "1,10" -> the channels' bits (1-16); otherwise a text naming the problem.
std::variant<std::uint16_t, std::string> ParseChannels(const std::string& text);

}  // namespace traqueta::cli
