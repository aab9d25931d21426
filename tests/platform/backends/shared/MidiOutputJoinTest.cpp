// The join of output: the pieces of a block leave as the bytes they are, cut only where they must
// be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backends/shared/MidiOutputJoin.h"
#include "tests/support/HexText.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using Bytes = std::vector<std::uint8_t>;

// Runs blocks and short messages through a MidiOutputJoin and compares the events reaching its
// send callback. A block opened by F0 is held, and later data blocks are added to it, until F7
// ends it, the limit cuts it, or another status forces it out. Real-time bytes go past without
// disturbing it. The last tests cover a long block fed in buffer-sized pieces and a send that is
// refused and tried again.
struct JoinStep {
    bool block;  // midiOutLongMsg, else midiOutShortMsg
    Bytes bytes;
};

struct JoinCase {
    const char* name;
    std::size_t limit;
    std::vector<JoinStep> steps;
    std::vector<std::string> sent;  // events as they go out
    // Cases that leave this out still check that nothing stays pending.
    std::size_t pendingAfter = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// JoinCase; failures then show the case name instead of raw bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class MidiOutputJoinCases : public ::testing::TestWithParam<JoinCase> {};

TEST_P(MidiOutputJoinCases, SendTheBytesUnchangedCutOnlyWhereTheyShouldBe) {
    const JoinCase& c = GetParam();
    MidiOutputJoin join;
    std::vector<std::string> sent;
    const MidiOutputJoin::Send send = [&](const std::uint8_t* bytes, std::size_t size) {
        sent.push_back(HexText(bytes, size));
        return MMSYSERR_NOERROR;
    };
    // One join serves all steps, so bytes held by one step meet the next.
    for (const auto& step : c.steps) {
        const MMRESULT r = step.block
                               ? join.Block(step.bytes.data(), step.bytes.size(), c.limit, send)
                               : join.Short(step.bytes.data(), step.bytes.size(), send);
        EXPECT_EQ(r, MMSYSERR_NOERROR);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(join.Pending(), c.pendingAfter);
}

// Filler stays below 100, so no byte between first and last can be taken for a status byte. The
// size must be at least 1, since front() and back() need an element.
Bytes Counting(std::uint8_t first, std::size_t size, std::uint8_t last) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 100);
    bytes.front() = first;
    bytes.back() = last;
    return bytes;
}

// With limit 4, F0 1 2 and 3 4 5 fill one piece and leave 4 5 pending; 6 7 8 F7 then completes 4 5
// 6 7, and 8 F7 goes out because F7 ends the block.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiOutputJoinCases,
    ::testing::Values(
        JoinCase{"PiecesOfOneBlockGoAsOne",
                 64,
                 {{true, {0xF0, 1, 2}}, {true, {3, 4}}, {true, {5, 0xF7}}},
                 {"F0 01 02 03 04 05 F7"}},
        JoinCase{"EndIsALoneF7", 64, {{true, {0xF0, 1}}, {true, {0xF7}}}, {"F0 01 F7"}},
        JoinCase{"ShortMessageSendsThePendingAsItStands",
                 64,
                 {{true, {0xF0, 1, 2}}, {false, {0x90, 0x3C, 0x40}}},
                 {"F0 01 02", "90 3C 40"}},
        JoinCase{"RealTimePassesAPendingJoin",
                 64,
                 {{true, {0xF0, 1}}, {false, {0xF8}}, {true, {2, 0xF7}}},
                 {"F8", "F0 01 02 F7"}},
        JoinCase{
            "BlockWithAStatusEndsTheJoin",
            64,
            {{true, {0xF0, 1}}, {true, {0x90, 0x40}}, {true, {0xF0, 2}}, {true, {0xF0, 3, 0xF7}}},
            {"F0 01", "90 40", "F0 02", "F0 03 F7"}},
        JoinCase{"DataBlockWithNothingPendingGoesAsItCame",
                 64,
                 {{true, {0x40}}, {true, {0x3C, 0x00}}, {true, {0xF7}}},
                 {"40", "3C 00", "F7"}},
        JoinCase{"WholeBlockGoesAsItIs", 64, {{true, {0xF0, 1, 0xF7}}}, {"F0 01 F7"}},
        JoinCase{"UnendedBlockWaits", 64, {{true, {0xF0, 1, 2}}, {true, {3}}}, {}, 4},
        JoinCase{"LongerThanTheLimitGoesInPiecesOfTheLimit",
                 4,
                 {{true, {0xF0, 1, 2}}, {true, {3, 4, 5}}, {true, {6, 7, 8, 0xF7}}},
                 {"F0 01 02 03", "04 05 06 07", "08 F7"}},
        JoinCase{"OneBlockOverTheLimit",
                 4,
                 {{true, {0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9}}},
                 {"90 01 02 03", "04 05 06 07", "08 09"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiOutputJoin, TwentyThousandBytesInInputBuffersLeaveAsOneEvent) {
    const Bytes block = Counting(0xF0, 20000, 0xF7);
    MidiOutputJoin join;
    std::vector<Bytes> sent;
    const MidiOutputJoin::Send send = [&](const std::uint8_t* bytes, std::size_t size) {
        sent.emplace_back(bytes, bytes + size);
        return MMSYSERR_NOERROR;
    };
    // Four pieces of 4096 and a last one of 3616 make up the 20000 bytes. The limit of 32720 is
    // never reached, so only the closing F7 may cause a send.
    for (std::size_t at = 0; at < block.size(); at += 4096)
        ASSERT_EQ(join.Block(block.data() + at, std::min<std::size_t>(4096, block.size() - at),
                             32720, send),
                  MMSYSERR_NOERROR);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], block);
}

// A refused send takes back the bytes of the call that did not go out: nothing is sent twice
// when the caller tries again, and nothing pending before is lost.
TEST(MidiOutputJoin, RefusedSendTakesBackWhatDidNotGoOut) {
    MidiOutputJoin join;
    std::vector<std::string> sent;
    // The callback captures this by reference, so flipping it changes the answer for the same
    // join.
    bool refuse = false;
    const MidiOutputJoin::Send send = [&](const std::uint8_t* bytes, std::size_t size) {
        if (refuse) return MIDIERR_NOTREADY;
        sent.push_back(HexText(bytes, size));
        return MMSYSERR_NOERROR;
    };
    const Bytes start = {0xF0, 1}, end = {2, 0xF7}, note = {0x90, 1, 2};
    ASSERT_EQ(join.Block(start.data(), 2, 64, send), MMSYSERR_NOERROR);
    refuse = true;
    // The F7 makes this call try to send all four bytes. On refusal its own two are taken back,
    // leaving F0 01 from the earlier call that had succeeded.
    EXPECT_EQ(join.Block(end.data(), 2, 64, send), MIDIERR_NOTREADY);
    EXPECT_EQ(join.Pending(), 2u);
    // The pending F0 01 has to leave before the note, so the refusal stops both and the note must
    // be sent again by the caller.
    EXPECT_EQ(join.Short(note.data(), 3, send), MIDIERR_NOTREADY);
    refuse = false;
    EXPECT_EQ(join.Block(end.data(), 2, 64, send), MMSYSERR_NOERROR);
    EXPECT_EQ(join.Short(note.data(), 3, send), MMSYSERR_NOERROR);
    // Had the refused call kept its bytes, the retry would have given F0 01 02 F7 02 F7 or a
    // second event.
    EXPECT_EQ(sent, (std::vector<std::string>{"F0 01 02 F7", "90 01 02"}));
}

}  // namespace
