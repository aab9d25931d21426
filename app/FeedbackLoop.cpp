/*
 * Hashes each message into a 64-bit key and remembers when that key was last forwarded, so that an
 * incoming message can be recognised as one just sent. Incoming must run before Forwarded for the
 * same message, or the message would find its own entry and count as an echo.
 */
#include "app/FeedbackLoop.h"

namespace traqueta {

// FNV-1a over the message's bytes: the status and data bytes, or the block with its length.
std::uint64_t FeedbackLoop::Key(const TMyMidiEvent& event) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    };
    mix(event.MidiMessage);
    if (event.MidiMessage == 0xF0) {
        mix(static_cast<std::uint8_t>(event.SysexLength));
        mix(static_cast<std::uint8_t>(event.SysexLength >> 8));
        if (event.Sysex)
            for (std::uint16_t i = 0; i < event.SysexLength; ++i) mix(event.Sysex[i]);
    } else {
        mix(event.Data1);
        mix(event.Data2);
    }
    // Never 0, which marks an empty slot.
    return hash | 1;
}

bool FeedbackLoop::Incoming(const TMyMidiEvent& event, Clock::time_point now) {
    const std::uint64_t key = Key(event);
    const Sent& slot = sent_[key % kSlots];
    const bool echo = slot.key == key && now - slot.when < kEchoWindow;
    echoes_[next_] = echo;
    next_ = (next_ + 1) % kRecent;
    if (seen_ < kRecent) ++seen_;
    // No verdict before 256 messages are in the window; from then on 224 echoes are enough, so up
    // to 32 other messages may be mixed in.
    return seen_ == kRecent && echoes_.count() >= kEchoesForLoop;
}

void FeedbackLoop::Forwarded(const TMyMidiEvent& event, Clock::time_point now) {
    const std::uint64_t key = Key(event);
    sent_[key % kSlots] = {key, now};
}

void FeedbackLoop::Reset() {
    sent_.fill({});
    echoes_.reset();
    next_ = 0;
    seen_ = 0;
}

}  // namespace traqueta
