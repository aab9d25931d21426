// LINK's forwarding, as the window and the command line both do it: each incoming message goes
// through the feedback guard (which may hold it back a moment while it tells a loop from a
// source that repeats itself), what it lets through goes to the face's send, and the notes
// that leaves sounding are remembered so the face can end them when forwarding stops.
//
// The guard's clock is the input's own stamps (the time a face takes a message varies with the
// machine's load; the stamps do not), carried on by the steady clock between messages.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "midi/MidiType.h"
#include "monitor/FeedbackLoop.h"
#include "monitor/ForwardedNotes.h"

namespace traqueta {

class LinkForwarder {
public:
    using Clock = FeedbackLoop::Clock;
    // Puts one message out: true when it went, so its note counts as sounding. It may raise:
    // the rest is forwarded all the same, and the first error is raised again after.
    using Send = std::function<bool(const TMyMidiEvent&)>;

    explicit LinkForwarder(Send send) : send_(std::move(send)) {}

    // An incoming message: what the guard held whose hold is over goes first, then the message,
    // unless the guard holds it too. kLoop: what was forwarded came back to the input.
    FeedbackLoop::Verdict Incoming(FeedbackLoop::Event event);
    // What the guard held whose hold is over, also while no message comes.
    void ForwardDue();
    // How long until ForwardDue has something to send; none while nothing is held.
    std::optional<std::chrono::milliseconds> UntilDue();
    // Everything held goes out now (forwarding stops, or the input starts again).
    void ForwardHeld();
    // The notes forwarded and not ended yet, forgotten here.
    std::vector<ForwardedNotes::Note> TakeSounding() { return notes_.TakeSounding(); }
    // Forwarding starts afresh: the guard forgets what it saw (LINK ticked again).
    void Reset() { loop_.Reset(); }

private:
    Clock::time_point Now(const TMyMidiEvent* event);
    void ForwardAll(std::vector<FeedbackLoop::Event> events, Clock::time_point now);

    Send send_;
    FeedbackLoop loop_;
    ForwardedNotes notes_;
    Clock::time_point linkTime_{};  // the last stamp, as the guard's time
    std::chrono::steady_clock::time_point linkTimeTaken_{};
};

}  // namespace traqueta
