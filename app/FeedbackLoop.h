// Tells when what the window forwards comes back to its input: an output wired back to the
// input (through a pass-through client, or a cable) with "LINK" ticked sends every message
// round for ever, at the rate the wiring allows, and the input pane grows without bound.
//
// A message is an echo when the same message (same bytes) was forwarded less than
// kEchoWindow ago: round the loop it comes back within a driver period or two. A loop is
// declared when at least kEchoesForLoop of the last kRecent incoming messages were echoes.
// A source that repeats one message over and over faster than once every kEchoWindow, for
// hundreds of messages in a row, looks the same; a real one does not do that (timing clock
// and active sensing are filtered before they get here).
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "midi/MidiType.h"

namespace traqueta {

class FeedbackLoop {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kEchoWindow{30};
    static constexpr std::size_t kRecent = 256;
    static constexpr std::size_t kEchoesForLoop = 224;

    // An incoming message, before it is forwarded: true when it completes a loop.
    bool Incoming(const TMyMidiEvent& event, Clock::time_point now);
    void Forwarded(const TMyMidiEvent& event, Clock::time_point now);
    // Forgets everything (forwarding starts anew).
    void Reset();

private:
    static std::uint64_t Key(const TMyMidiEvent& event);

    // The last time each message was forwarded, by its key's low bits: a later message with
    // the same low bits takes the slot, which can only hide an echo, never make one.
    struct Sent {
        std::uint64_t key = 0;
        Clock::time_point when{};
    };
    static constexpr std::size_t kSlots = 4096;
    std::array<Sent, kSlots> sent_{};
    std::bitset<kRecent> echoes_;  // of the last kRecent incoming messages, by arrival
    std::size_t next_ = 0;
    std::size_t seen_ = 0;
};

}  // namespace traqueta
