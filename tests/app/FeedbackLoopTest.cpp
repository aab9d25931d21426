// What counts as a feedback loop: messages that come back as fast as they are forwarded, and
// not a busy but honest source.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "app/FeedbackLoop.h"

namespace traqueta {

namespace {

using namespace std::chrono_literals;

using Event = std::unique_ptr<TMyMidiEvent>;

Event Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    auto e = std::make_unique<TMyMidiEvent>();
    e->MidiMessage = status;
    e->Data1 = d1;
    e->Data2 = d2;
    return e;
}

Event Block(std::initializer_list<std::uint8_t> bytes) {
    auto e = std::make_unique<TMyMidiEvent>();
    e->MidiMessage = 0xF0;
    e->SysexLength = static_cast<std::uint16_t>(bytes.size());
    e->Sysex = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(e->Sysex.get(), bytes.begin(), bytes.size());
    return e;
}

struct Stream {
    const char* name;
    std::function<Event(int)> message;  // the i-th incoming message
    std::chrono::microseconds every;    // between two incoming messages
    bool loop;
};

// Each incoming message is forwarded (LINK ticked); the stream runs for 4,000 messages.
// Returns the index of the message that completed a loop, or -1.
int LoopAt(const Stream& s) {
    FeedbackLoop loop;
    FeedbackLoop::Clock::time_point now{};
    for (int i = 0; i < 4000; ++i) {
        now += s.every;
        const Event event = s.message(i);
        if (loop.Incoming(*event, now)) return i;
        loop.Forwarded(*event, now);
    }
    return -1;
}

TEST(FeedbackLoop, MessagesThatComeBackAsTheyAreForwardedAreALoopAndABusySourceIsNot) {
    const Stream streams[] = {
        // One key press going round, a period (5.3 ms) a turn.
        {"one note round and round", [](int) { return Short(0x90, 60, 100); }, 5333us, true},
        // Eight messages in flight, the wiring as fast as it goes.
        {"eight notes round and round", [](int i) { return Short(0x90, 60 + i % 8, 100); }, 10us,
         true},
        {"a block round and round",
         [](int) {
             return Block({0xF0, 0x7D, 1, 2, 3, 0xF7});
         },
         5333us, true},
        // A source that repeats itself, but slower than a turn of a loop.
        {"the same note every 40 ms", [](int) { return Short(0x90, 60, 100); }, 40ms, false},
        // A flood of different messages at 100,000 a second.
        {"a flood of different notes",
         [](int i) {
             return Short(0x90, static_cast<std::uint8_t>(i & 0x7F),
                          static_cast<std::uint8_t>((i >> 7) & 0x7F));
         },
         10us, false},
        // A fader swept up and down at the wire's rate.
        {"a fader up and down",
         [](int i) {
             const int step = i % 254;
             return Short(0xB0, 7, static_cast<std::uint8_t>(step < 127 ? step : 253 - step));
         },
         960us, false},
        // Blocks of the same length whose bytes differ.
        {"different blocks",
         [](int i) {
             return Block({0xF0, 0x7D, static_cast<std::uint8_t>(i & 0x7F),
                           static_cast<std::uint8_t>((i >> 7) & 0x7F), 0, 0xF7});
         },
         100us, false},
    };
    for (const Stream& s : streams) {
        const int at = LoopAt(s);
        if (s.loop) {
            EXPECT_GE(at, static_cast<int>(FeedbackLoop::kRecent) - 1) << s.name;
            EXPECT_LE(at, static_cast<int>(FeedbackLoop::kRecent) + 32) << s.name;
        } else {
            EXPECT_EQ(at, -1) << s.name;
        }
    }
}

TEST(FeedbackLoop, ResetForgetsWhatWasForwarded) {
    FeedbackLoop loop;
    FeedbackLoop::Clock::time_point now{};
    const Event note = Short(0x90, 60, 100);
    bool found = false;
    for (int i = 0; i < 400 && !found; ++i) {
        now += 5ms;
        found = loop.Incoming(*note, now);
        loop.Forwarded(*note, now);
    }
    ASSERT_TRUE(found);
    loop.Reset();
    // A loop again, but only once enough new messages say so.
    for (std::size_t i = 0; i + 1 < FeedbackLoop::kRecent; ++i) {
        now += 5ms;
        ASSERT_FALSE(loop.Incoming(*note, now)) << i;
        loop.Forwarded(*note, now);
    }
}

}  // namespace

}  // namespace traqueta
