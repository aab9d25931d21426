/*
 * Runs each message through the guard on the input's own time and sends what comes out. Now comes
 * first, since a stamp that goes back flushes and resets the guard before Due and Incoming use it.
 */
#include "monitor/LinkForwarder.h"

#include <exception>

namespace traqueta {

FeedbackLoop::Verdict LinkForwarder::Incoming(FeedbackLoop::Event event) {
    const auto now = Now(event.get());
    ForwardAll(loop_.Due(now), now);
    const FeedbackLoop::Verdict verdict = loop_.Incoming(event, now);
    if (verdict == FeedbackLoop::Verdict::kForward) {
        std::vector<FeedbackLoop::Event> one;
        one.push_back(std::move(event));
        // The event is still ours here: the guard moves it out only when it answers kHeld.
        ForwardAll(std::move(one), now);
    }
    return verdict;
}

void LinkForwarder::ForwardDue() {
    const auto now = Now(nullptr);
    ForwardAll(loop_.Due(now), now);
}

std::optional<std::chrono::milliseconds> LinkForwarder::UntilDue() {
    const auto deadline = loop_.Deadline();
    if (!deadline) return std::nullopt;
    // Rounded up, so a wait of this length does not end before the deadline: 0.4 ms left gives 1
    // ms, a deadline already past gives 0.
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Now(nullptr)),
                    std::chrono::milliseconds(0));
}

void LinkForwarder::ForwardHeld() { ForwardAll(loop_.TakeHeld(), Now(nullptr)); }

LinkForwarder::Clock::time_point LinkForwarder::Now(const TMyMidiEvent* event) {
    const auto steady = std::chrono::steady_clock::now();
    if (!event) return linkTime_ + (steady - linkTimeTaken_);
    const Clock::time_point stamp{std::chrono::milliseconds(event->Time)};
    // Another start of the input: its time begins again, and so does the guard's.
    if (stamp < linkTime_) {
        // Sent before Reset, which would drop the held messages, and at the old time, as they
        // belong to the earlier start.
        ForwardAll(loop_.TakeHeld(), linkTime_);
        loop_.Reset();
    }
    linkTime_ = stamp;
    linkTimeTaken_ = steady;
    return stamp;
}

void LinkForwarder::ForwardAll(std::vector<FeedbackLoop::Event> events, Clock::time_point now) {
    std::exception_ptr first;
    for (const auto& event : events) {
        try {
            if (send_(*event)) notes_.Sent(*event);
        } catch (...) {
            // Not forwarded, so not watched for: the guard looks only for what went out.
            if (!first) first = std::current_exception();
            continue;
        }
        loop_.Forwarded(*event, now);
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace traqueta
