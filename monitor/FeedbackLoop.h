// Tells when what LINK forwards comes back to its input: an output wired back to the input
// (through a pass-through client, or a cable) sends every message round for ever, at the rate
// the wiring allows, and the pane grows without bound.
//
// What is seen alone cannot tell a loop from an honest source: a message that goes round every
// 40 ms looks exactly like a source that sends it every 40 ms, and a sequencer's pattern looks
// like a pattern going round. What tells them apart is cause: a loop's input is our own output
// come back, so it stops when we stop sending; an honest source goes on.
//
// So the guard watches in two steps:
// - Suspicion: almost every recent incoming message is one that was forwarded less than
//   kMaxLag ago (same bytes). Any loop of up to kMaxLag gives this, and so does a source that
//   repeats itself.
// - Test: forwarding is held for a short time H (a few of the stream's own gaps, at least
//   kMinHold); what arrives meanwhile is kept, in order, and forwarded when H is over. Through
//   a loop, H without forwarding comes back, a lag later, as H without those messages, and then
//   the held messages return in the order they were held. An honest source's stream has no
//   such gap. A loop is declared only when both are seen; otherwise the stream is taken as
//   honest and left alone for kQuiet, or until it changes (its rate doubles, or it pauses for
//   longer than kMaxLag).
// A test delays forwarding by H once (50 ms for streams of 80 or more a second, up to kMaxHold
// for a message once a second); nothing is dropped or reordered.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "midi/MidiType.h"

namespace traqueta {

class FeedbackLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Event = std::unique_ptr<TMyMidiEvent>;
    static constexpr std::chrono::milliseconds kMaxLag{1500};
    static constexpr std::chrono::milliseconds kMinHold{50};
    static constexpr std::chrono::milliseconds kMaxHold{3000};
    static constexpr std::chrono::seconds kQuiet{30};
    static constexpr std::size_t kRecent = 16;
    static constexpr std::size_t kEchoesToSuspect = 14;
    static constexpr std::size_t kMaxHeld = 65536;

    enum class Verdict {
        kForward,  // forward it now (then call Forwarded)
        kHeld,     // the guard keeps it; Due hands it back
        kLoop,     // what was forwarded came back: stop forwarding
    };

    // An incoming message, to be forwarded unless the guard says otherwise. Call Due first.
    Verdict Incoming(Event& event, Clock::time_point now);
    void Forwarded(const TMyMidiEvent& event, Clock::time_point now);
    // The held messages whose hold is over, in arrival order, to be forwarded now.
    std::vector<Event> Due(Clock::time_point now);
    // When Due has something to hand back, if it is holding.
    std::optional<Clock::time_point> Deadline() const;
    // Every held message, at once (forwarding stops or moves elsewhere).
    std::vector<Event> TakeHeld();
    // Forgets everything (forwarding starts anew).
    void Reset();

private:
    static std::uint64_t Key(const TMyMidiEvent& event);
    bool RecentlyForwarded(std::uint64_t key, Clock::time_point now) const;
    void BeginTest(Clock::time_point now);
    bool Observe(std::uint64_t key, bool echo, Clock::time_point now);

    // The last time each message was forwarded, by its key's low bits: a later message with
    // the same low bits takes the slot, which can only hide an echo, never make one.
    struct Sent {
        std::uint64_t key = 0;
        Clock::time_point when{};
    };
    static constexpr std::size_t kSlots = 4096;
    std::array<Sent, kSlots> sent_{};

    // The last kRecent incoming messages: echo or not, and when.
    struct Seen {
        bool echo;
        Clock::time_point when;
    };
    std::deque<Seen> recent_;

    enum class Phase { kWatch, kHold, kObserve, kQuiet };
    Phase phase_ = Phase::kWatch;
    Clock::duration hold_{};
    Clock::time_point holdEnd_{};
    Clock::time_point observeEnd_{};
    Clock::time_point quietEnd_{};
    Clock::duration quietGap_{};  // the stream's mean gap when it was last tested
    std::deque<Event> held_;
    std::vector<std::uint64_t> heldKeys_;  // what was held, in order: a loop returns it so
    Clock::time_point testStart_{};
    Clock::duration testGap_{};             // the stream's mean gap when the test began
    std::deque<Clock::time_point> window_;  // the echoes of the last half hold
    double dipBelow_ = 1;                   // fewer echoes than this in it: a dip
    bool gapSeen_ = false;
    std::size_t returned_ = 0;  // held messages seen again, in order, after the gap
};

}  // namespace traqueta
