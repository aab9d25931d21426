// The feedback guard against streams on a simulated wiring: what the guard forwards comes back
// a lag later when the output is wired to the input, and never when it is not. Loops of any lag
// up to a second are found; honest sources, however repetitive, are forwarded whole and in
// order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "monitor/FeedbackLoop.h"
#include "tests/support/MidiEvents.h"

namespace traqueta {

namespace {

using namespace std::chrono_literals;
using Clock = FeedbackLoop::Clock;
using Event = FeedbackLoop::Event;

Event Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return test::ShortEvent(status, d1, d2);
}

Event Copy(const TMyMidiEvent& from) {
    auto e = std::make_unique<TMyMidiEvent>();
    e->MidiMessage = from.MidiMessage;
    e->Data1 = from.Data1;
    e->Data2 = from.Data2;
    e->SysexLength = from.SysexLength;
    if (from.Sysex) {
        e->Sysex = std::make_unique<std::uint8_t[]>(from.SysexLength);
        std::memcpy(e->Sysex.get(), from.Sysex.get(), from.SysexLength);
    }
    return e;
}

// A source: `count` messages, the i-th at start + i * every (plus jitter), made by `message`.
struct Source {
    std::function<Event(int)> message;
    std::chrono::microseconds every;
    int count;
    std::chrono::microseconds start{0};
    std::chrono::microseconds jitter{0};  // each gap varies by up to this much either way
};

struct Stream {
    const char* name;
    std::vector<Source> sources;
    std::optional<std::chrono::microseconds> lag;  // the output wired back, so much later
};

struct Outcome {
    std::optional<std::chrono::microseconds> loopAt;  // when the guard declared a loop
    std::vector<std::uint64_t> arrived;               // ids of the sources' messages, in order
    std::vector<std::uint64_t> forwarded;             // ids forwarded, in order
    std::chrono::microseconds longestDelay{0};        // from arrival to forwarding
};

// Runs the streams for `horizon` of simulated time, forwarding what the guard lets through.
Outcome Simulate(const Stream& s, std::chrono::seconds horizon) {
    struct Arrival {
        Event event;
        std::uint64_t id;  // a source's message: its number (from 1); an echo: 0
    };
    std::multimap<Clock::duration, Arrival> queue;
    std::uint64_t nextId = 1;
    std::mt19937 random(7);
    for (const Source& src : s.sources) {
        Clock::duration at = src.start;
        for (int i = 0; i < src.count; ++i) {
            queue.emplace(at, Arrival{src.message(i), nextId++});
            std::uniform_int_distribution<long> vary(-src.jitter.count(), src.jitter.count());
            at += src.every + std::chrono::microseconds(vary(random));
        }
    }
    FeedbackLoop guard;
    Outcome out;
    std::map<const TMyMidiEvent*, std::pair<std::uint64_t, Clock::duration>> ids;
    const Clock::time_point zero{};
    const auto forward = [&](Event& event, Clock::duration at) {
        guard.Forwarded(*event, zero + at);
        if (auto it = ids.find(event.get()); it != ids.end()) {
            out.forwarded.push_back(it->second.first);
            out.longestDelay = std::max(
                out.longestDelay,
                std::chrono::duration_cast<std::chrono::microseconds>(at - it->second.second));
            ids.erase(it);
        }
        if (s.lag) queue.emplace(at + *s.lag, Arrival{Copy(*event), 0});
    };
    for (;;) {
        const auto deadline = guard.Deadline();
        if (queue.empty() && !deadline) break;
        // Held messages whose time came before the next arrival go out first.
        if (deadline && (queue.empty() || *deadline - zero <= queue.begin()->first)) {
            if (*deadline - zero > horizon) break;
            for (Event& e : guard.Due(*deadline)) forward(e, *deadline - zero);
            continue;
        }
        auto first = queue.begin();
        const Clock::duration at = first->first;
        if (at > horizon) break;
        Arrival arrival = std::move(first->second);
        queue.erase(first);
        if (arrival.id) {
            out.arrived.push_back(arrival.id);
            ids[arrival.event.get()] = {arrival.id, at};
        }
        switch (guard.Incoming(arrival.event, zero + at)) {
            case FeedbackLoop::Verdict::kForward:
                forward(arrival.event, at);
                break;
            case FeedbackLoop::Verdict::kHeld:
                break;
            case FeedbackLoop::Verdict::kLoop:
                out.loopAt = std::chrono::duration_cast<std::chrono::microseconds>(at);
                return out;
        }
    }
    if (auto deadline = guard.Deadline())
        for (Event& e : guard.Due(*deadline)) forward(e, *deadline - zero);
    return out;
}

Event Same(int) { return Short(0xB0, 7, 100); }

Event Different(int i) {
    return Short(0x90, static_cast<std::uint8_t>(i & 0x7F),
                 static_cast<std::uint8_t>((i >> 7) & 0x7F));
}

TEST(FeedbackLoop, LoopsOfAnyLagAreFound) {
    const Stream loops[] = {
        {"one note, a period a turn", {{Same, 1ms, 1}}, 5333us},
        {"one note through a 40 ms pass-through", {{Same, 1ms, 1}}, 40ms},
        {"one note, 200 ms a turn", {{Same, 1ms, 1}}, 200ms},
        {"one note, a second a turn", {{Same, 1ms, 1}}, 1s},
        {"500 identical messages at 200/s, 40 ms a turn", {{Same, 5ms, 500}}, 40ms},
        {"eight different notes as fast as the wiring goes", {{Different, 10us, 8}}, 100us},
        {"a block, 5 ms a turn",
         {{[](int) {
               return test::SysexEvent({0xF0, 0x7D, 1, 2, 0xF7});
           },
           1ms, 1}},
         5333us},
        {"a player goes on playing while what was played goes round",
         {{Different, 100ms, 600}},
         300ms},
        {"a source repeating one message while it goes round a second", {{Same, 10ms, 100}}, 1s},
    };
    for (const Stream& s : loops) {
        const Outcome out = Simulate(s, 60s);
        ASSERT_TRUE(out.loopAt) << s.name;
        // Found within some twenty turns of the loop (suspicion needs a few, the test two).
        EXPECT_LE(*out.loopAt, 20 * *s.lag + 10s) << s.name;
    }
}

TEST(FeedbackLoop, HonestSourcesAreForwardedWholeInOrder) {
    const Stream honest[] = {
        {"one message 400 times at 200/s", {{Same, 5ms, 400}}, {}},
        {"one message 20,000 times at 1,000/s", {{Same, 1ms, 20000}}, {}},
        {"one message every 40 ms, jittery", {{Same, 40ms, 500, 0us, 15ms}}, {}},
        {"one message once a second", {{Same, 1s, 40}}, {}},
        {"a sequencer's pattern of four notes, a second long",
         {{[](int i) { return Short(0x90, static_cast<std::uint8_t>(60 + i % 4), 100); }, 250ms,
           160}},
         {}},
        {"a flood of different notes at 100,000/s", {{Different, 10us, 100000}}, {}},
        {"a fader swept up and down at the wire's rate",
         {{[](int i) {
               const int step = i % 254;
               return Short(0xB0, 7, static_cast<std::uint8_t>(step < 127 ? step : 253 - step));
           },
           960us, 20000}},
         {}},
        {"two sources repeating, one fast, one slow",
         {{Same, 1ms, 20000}, {[](int) { return Short(0x99, 36, 90); }, 250ms, 80, 3ms}},
         {}},
    };
    for (const Stream& s : honest) {
        const Outcome out = Simulate(s, 60s);
        EXPECT_FALSE(out.loopAt) << s.name;
        EXPECT_EQ(out.forwarded, out.arrived) << s.name;
        EXPECT_LE(out.longestDelay, FeedbackLoop::kMaxHold) << s.name;
    }
}

// One message repeated every 5 ms: the guard holds back the message that makes it suspect.
TEST(FeedbackLoop, ResetForgetsWhatWasForwardedAndWhatWasHeld) {
    FeedbackLoop guard;
    Clock::time_point now{};
    const auto feed = [&](std::size_t count) {
        std::vector<FeedbackLoop::Verdict> verdicts;
        for (std::size_t i = 0; i < count; ++i) {
            now += 5ms;
            Event e = Same(0);
            verdicts.push_back(guard.Incoming(e, now));
            if (verdicts.back() == FeedbackLoop::Verdict::kForward) guard.Forwarded(*e, now);
        }
        return verdicts;
    };
    const std::vector<FeedbackLoop::Verdict> forwarded(FeedbackLoop::kRecent - 1,
                                                       FeedbackLoop::Verdict::kForward);
    ASSERT_EQ(feed(FeedbackLoop::kRecent - 1), forwarded);
    ASSERT_EQ(feed(1), std::vector{FeedbackLoop::Verdict::kHeld});
    ASSERT_TRUE(guard.Deadline());
    guard.Reset();
    EXPECT_FALSE(guard.Deadline());
    EXPECT_TRUE(guard.TakeHeld().empty());
    EXPECT_EQ(feed(FeedbackLoop::kRecent - 1), forwarded);
}

}  // namespace

}  // namespace traqueta
