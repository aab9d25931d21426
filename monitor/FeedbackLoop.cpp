#include "monitor/FeedbackLoop.h"

#include <algorithm>

namespace traqueta {

namespace {

// The held messages whose return confirms a loop: the first few, as they come back in order.
constexpr std::size_t kReturnsForLoop = 8;

}  // namespace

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

bool FeedbackLoop::RecentlyForwarded(std::uint64_t key, Clock::time_point now) const {
    const Sent& slot = sent_[key % kSlots];
    return slot.key == key && now - slot.when <= kMaxLag;
}

FeedbackLoop::Verdict FeedbackLoop::Incoming(Event& event, Clock::time_point now) {
    const std::uint64_t key = Key(*event);
    const bool echo = RecentlyForwarded(key, now);
    // The message before, if any (a plain flag: GCC's sanitizer builds took an optional here
    // for possibly unset).
    const bool hadPrevious = !recent_.empty();
    const Clock::time_point previous = hadPrevious ? recent_.back().when : now;
    recent_.push_back({echo, now});
    if (recent_.size() > kRecent) recent_.pop_front();
    const auto meanGap = [this] {
        return (recent_.back().when - recent_.front().when) / static_cast<int>(recent_.size() - 1);
    };

    if (phase_ == Phase::kObserve && now >= observeEnd_) Due(now);
    if (phase_ == Phase::kQuiet) {
        // Taken as honest: looked at again once it has changed, or after a while.
        const bool paused = hadPrevious && now - previous > kMaxLag;
        const bool faster = recent_.size() == kRecent && meanGap() * 2 < quietGap_;
        if (paused || faster || now >= quietEnd_) phase_ = Phase::kWatch;
    }
    switch (phase_) {
        case Phase::kWatch: {
            const auto echoes =
                std::count_if(recent_.begin(), recent_.end(), [](const Seen& s) { return s.echo; });
            if (recent_.size() < kRecent || static_cast<std::size_t>(echoes) < kEchoesToSuspect)
                return Verdict::kForward;
            BeginTest(now);
            [[fallthrough]];
        }
        case Phase::kHold:
            Observe(key, echo, now);
            // Held as if forwarded: a source that repeats it stays a repeat while we hold.
            sent_[key % kSlots] = {key, now};
            heldKeys_.push_back(key);
            held_.push_back(std::move(event));
            // A flood too large to keep: the test ends early (the next Due forwards them).
            if (held_.size() >= kMaxHeld) holdEnd_ = now;
            return Verdict::kHeld;
        case Phase::kObserve:
            if (Observe(key, echo, now)) {
                phase_ = Phase::kWatch;
                recent_.clear();
                return Verdict::kLoop;
            }
            return Verdict::kForward;
        case Phase::kQuiet:
            return Verdict::kForward;
    }
    return Verdict::kForward;
}

void FeedbackLoop::BeginTest(Clock::time_point now) {
    // A few of the stream's own longest gaps: a loop's gap stands out of it by far.
    Clock::duration longest{};
    std::optional<Clock::time_point> first, last;
    std::size_t echoes = 0;
    for (const Seen& s : recent_) {
        if (!s.echo) continue;
        if (last) longest = std::max(longest, s.when - *last);
        if (!first) first = s.when;
        last = s.when;
        ++echoes;
    }
    hold_ = std::clamp<Clock::duration>(longest * 4, kMinHold, kMaxHold);
    holdEnd_ = now + hold_;
    testStart_ = now;
    testGap_ = (recent_.back().when - recent_.front().when) / static_cast<int>(recent_.size() - 1);
    // Fewer than half the echoes the stream brought in half a hold: what was held is missing.
    const double perHalfHold = last && *last > *first
                                   ? static_cast<double>(echoes - 1) *
                                         static_cast<double>((hold_ / 2).count()) /
                                         static_cast<double>((*last - *first).count())
                                   : 1.0;
    dipBelow_ = std::max(perHalfHold / 2, 1.0);
    phase_ = Phase::kHold;
    heldKeys_.clear();
    window_.clear();
    gapSeen_ = false;
    returned_ = 0;
}

// A loop shows as a dip of about the hold among the echoes (those held never came back while
// they were held), after which the held messages come back in the order they were held.
bool FeedbackLoop::Observe(std::uint64_t key, bool echo, Clock::time_point now) {
    if (!echo) return false;
    while (!window_.empty() && window_.front() < now - hold_ / 2) window_.pop_front();
    if (now - testStart_ >= hold_ / 2 && static_cast<double>(window_.size()) < dipBelow_) {
        gapSeen_ = true;
        returned_ = 0;
    }
    window_.push_back(now);
    if (!gapSeen_) return false;
    if (returned_ < heldKeys_.size() && key == heldKeys_[returned_]) ++returned_;
    return returned_ >= std::min(heldKeys_.size(), kReturnsForLoop);
}

void FeedbackLoop::Forwarded(const TMyMidiEvent& event, Clock::time_point now) {
    const std::uint64_t key = Key(event);
    sent_[key % kSlots] = {key, now};
}

std::vector<FeedbackLoop::Event> FeedbackLoop::Due(Clock::time_point now) {
    std::vector<Event> due;
    if (phase_ == Phase::kHold && now >= holdEnd_) {
        due = TakeHeld();
        phase_ = Phase::kObserve;
        // The held messages' return: up to kMaxLag after they are forwarded, and as long as
        // the hold took to arrive.
        observeEnd_ = now + kMaxLag + hold_;
    }
    if (phase_ == Phase::kObserve && now >= observeEnd_) {
        phase_ = Phase::kQuiet;
        quietEnd_ = now + kQuiet;
        // Against the rate before the test: a loop fed by a source that repeats itself
        // grows meanwhile, and is tested again at once.
        quietGap_ = testGap_;
    }
    return due;
}

std::optional<FeedbackLoop::Clock::time_point> FeedbackLoop::Deadline() const {
    if (phase_ == Phase::kHold) return holdEnd_;
    if (phase_ == Phase::kObserve) return observeEnd_;
    return std::nullopt;
}

std::vector<FeedbackLoop::Event> FeedbackLoop::TakeHeld() {
    std::vector<Event> held;
    held.reserve(held_.size());
    for (Event& e : held_) held.push_back(std::move(e));
    held_.clear();
    if (phase_ == Phase::kHold) phase_ = Phase::kWatch;
    return held;
}

void FeedbackLoop::Reset() {
    sent_.fill({});
    recent_.clear();
    held_.clear();
    heldKeys_.clear();
    phase_ = Phase::kWatch;
    window_.clear();
    gapSeen_ = false;
    returned_ = 0;
}

}  // namespace traqueta
