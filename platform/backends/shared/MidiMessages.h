// MIDI byte-level helpers of the Linux device services, ALSA and JACK alike: how long a message
// is on the wire, and which notes an output has left sounding (what a reset must silence).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace traqueta {

namespace midi_messages {

// Bytes a message takes, status included, judged by its status byte; 0 when the byte is no
// status (a data byte) or starts a system-exclusive block, which is not a short message.
constexpr unsigned ShortMessageLength(std::uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xC0) return 3;  // note off/on, key pressure, control change
    if (status < 0xE0) return 2;  // program change, channel pressure
    if (status < 0xF0) return 3;  // pitch bend
    switch (status) {
        case 0xF0:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;  // time-code quarter frame, song select
        case 0xF2:
            return 3;  // song position
        default:
            return 1;  // tune request, end of exclusive, real time, undefined
    }
}

// Running status applies to channel messages only.
constexpr bool IsChannelStatus(std::uint8_t status) { return status >= 0x80 && status < 0xF0; }

// The notes an output has turned on and not yet off, by channel and key.
class SoundingNotes {
public:
    // Looks at one complete message that was sent.
    void Track(const std::uint8_t* bytes, std::size_t size) {
        if (size < 3) return;
        const std::uint8_t kind = bytes[0] & 0xF0;
        const std::size_t at = Index(bytes[0], bytes[1]);
        if (kind == 0x90 && bytes[2] != 0)
            on_.set(at);
        else if (kind == 0x80 || kind == 0x90)
            on_.reset(at);
    }
    template <typename Fn>  // fn(channel, key) for each sounding note, in channel then key order
    void ForEach(Fn fn) const {
        for (std::size_t i = 0; i < on_.size(); ++i)
            if (on_.test(i))
                fn(static_cast<std::uint8_t>(i / 128), static_cast<std::uint8_t>(i % 128));
    }
    void Clear() { on_.reset(); }
    bool Any() const { return on_.any(); }

private:
    // Keys are taken as 7-bit: an unmasked key byte 0x80..0xFF names the same key as a
    // receiver that ignores the top bit would take it.
    static std::size_t Index(std::uint8_t status, std::uint8_t key) {
        return (status & 0x0F) * 128u + (key & 0x7F);
    }
    std::bitset<16 * 128> on_;
};

}  // namespace midi_messages

}  // namespace traqueta
