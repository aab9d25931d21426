// The frame count of a JACK input, through the wrap of the server's 32-bit frame clock.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/backends/jack/JackPorts.h"

namespace {

using namespace traqueta;

TEST(JackFrameCount, CountsOnThroughTheFrameClocksWrap) {
    JackFrameCount count;
    const jack_nframes_t start = 0xFFFF'FF00u;
    count.Start(start);
    EXPECT_EQ(count.Advance(start - 64), 0);  // the period Start fell in
    std::int64_t expected = 0;
    jack_nframes_t frame = start - 64;
    for (int period = 0; period < 5; ++period) {
        frame += 256;  // wraps in the second period
        expected += 256;
        EXPECT_EQ(count.Advance(frame), expected) << "period " << period;
    }
    // Days on: 2^32 frames more, at 12 hours (2^31 - 1 frames at most) a step.
    for (int step = 0; step < 3; ++step) {
        const jack_nframes_t part = step < 2 ? 0x7FFF'FFFFu : 2u;
        frame += part;
        expected += part;
        EXPECT_EQ(count.Advance(frame), expected);
    }
    EXPECT_EQ(expected, 1'280 + (std::int64_t{1} << 32));
    // A first period after the reading at Start counts from the reading.
    count.Start(frame);
    EXPECT_EQ(count.Advance(frame + 10), 10);
    EXPECT_EQ(count.Advance(frame + 266), 266);
}

}  // namespace
