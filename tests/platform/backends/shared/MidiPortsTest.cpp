// An input port's time stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/backends/shared/MidiPorts.h"

namespace {

using namespace traqueta;

// A port with no system behind it, to drive the stamping as a reader does.
class StampingPort final : public MidiInputPort {
public:
    PortSystem System() const override { return PortSystem::kJack; }
    bool Lost() const override { return false; }
    MMRESULT Connect(const std::string&, const InputBinding&) override { return 0; }
    void Disconnect() override {}
    using MidiInputPort::StampAt;
    int clockStarts = 0;

private:
    void ClockStarted() override { ++clockStarts; }
};

// Each message's stamp is its own time rounded down to the millisecond, the same way for
// every message; a time that steps back (a system clock corrected between periods) or lies
// before Start never makes a stamp go backwards.
TEST(MidiInputPortStamps, RoundDownAndNeverGoBackwards) {
    using us = std::chrono::microseconds;
    const struct {
        std::int64_t sinceStartUs;
        DWORD stamp;
    } steps[] = {
        {-2'500, 0},  // timed early in the period Start fell in
        {0, 0},
        {999, 0},
        {1'000, 1},
        {2'999, 2},
        {3'000, 3},
        {2'400, 3},  // stepped back: stays
        {3'999, 3},
        {4'000, 4},
        {9'999'999, 9'999},
        {(std::int64_t{1} << 32) * 1'000 + 5'000, 5},  // past 49.7 days the count wraps
        {(std::int64_t{1} << 32) * 1'000 + 4'000, 5},  // and still never goes back
    };
    StampingPort port;
    port.Start();
    EXPECT_EQ(port.clockStarts, 1);
    for (const auto& step : steps)
        EXPECT_EQ(port.StampAt(us(step.sinceStartUs)), step.stamp) << step.sinceStartUs << " us";
    port.Stop();
    // Stamps given after the stop (a damaged block handed back) do not go back either.
    EXPECT_EQ(port.Elapsed(), 5u);

    // A new start counts afresh.
    port.Start();
    EXPECT_EQ(port.clockStarts, 2);
    EXPECT_LT(port.Elapsed(), 1'000u);
    EXPECT_EQ(port.StampAt(us(1'500)), 1u);
    port.Start();  // already running: the clock goes on
    EXPECT_EQ(port.clockStarts, 2);
    EXPECT_EQ(port.StampAt(us(1'200)), 1u);
    port.Stop();
}

// The server's frame clock wraps at 2^32 frames (24.8 hours at 48 kHz); the count since the
// start goes on through the wrap, period after period. The first period read may begin before
// the clock's reading at Start: the count starts there, so its events keep their distances.

}  // namespace
