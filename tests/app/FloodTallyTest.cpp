// The measured flood's check of its lines: numbers wrap every 262,144 messages, and the check
// must still pass a long flood that arrived whole and catch what went wrong in one that did not.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/tools/FloodTally.h"
#include "monitor/Monprocs.h"

namespace traqueta {

namespace {

QString LineOf(std::uint32_t i) {
    TMyMidiEvent event;
    const DWORD m = flood::Message(i);
    event.MidiMessage = static_cast<std::uint8_t>(m);
    event.Data1 = static_cast<std::uint8_t>(m >> 8);
    event.Data2 = static_cast<std::uint8_t>(m >> 16);
    event.Time = i;
    return QString::fromStdString(MidiEventToMonitorText(event)).trimmed();  // as the pane has it
}

struct Case {
    const char* what;
    long count;
    std::function<void(std::vector<long>&)> change;  // applied to the numbers 0 .. count-1
    bool inOrder;
    long skipped;
};

const long kPastTwoWraps = 600'000;

const Case kCases[] = {
    {"whole, past two wraps", kPastTwoWraps, [](auto&) {}, true, 0},
    {"a stretch lost across the wrap", kPastTwoWraps,
     [](auto& n) { n.erase(n.begin() + 262'100, n.begin() + 262'201); }, true, 101},
    {"the last ones lost", kPastTwoWraps, [](auto& n) { n.resize(n.size() - 5); }, true, 5},
    {"one repeated", kPastTwoWraps, [](auto& n) { n.insert(n.begin() + 300'000, 299'999); }, false,
     0},
    {"two swapped", kPastTwoWraps, [](auto& n) { std::swap(n[400'000], n[400'001]); }, false, -1},
    {"one line from the far past", kPastTwoWraps,
     [](auto& n) { n.insert(n.begin() + 500'000, 100); }, false, -1},
};

TEST(FloodTallyTest, LongFloodsPassWholeAndFailWhenRepeatedOrReordered) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<long> numbers(static_cast<std::size_t>(c.count));
        for (long i = 0; i < c.count; ++i) numbers[static_cast<std::size_t>(i)] = i;
        c.change(numbers);
        QStringList lines;
        lines.reserve(static_cast<qsizetype>(numbers.size()));
        for (long i : numbers) lines << LineOf(static_cast<std::uint32_t>(i));
        const flood::Tally tally = flood::Check(lines, c.count);
        EXPECT_EQ(tally.InOrder(c.count), c.inOrder);
        if (c.skipped >= 0) {
            EXPECT_EQ(tally.skipped, c.skipped);
        }
    }
}

TEST(FloodTallyTest, ALineThatNamesNoMessageIsUnreadable) {
    const flood::Tally tally = flood::Check({LineOf(0), "Sysex (2): F0 F7", LineOf(1)}, 2);
    EXPECT_EQ(tally.unreadable, 1);
    EXPECT_FALSE(tally.InOrder(2));
}

}  // namespace

}  // namespace traqueta
