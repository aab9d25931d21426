// Which blocks ended without F7, over streams of pieces and messages as an input hands them
// over: a piece that filled its buffer may go on, anything else must end with F7.
#include "monitor/SysexBlockEnds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace traqueta {
namespace {

// One step of a stream: a block piece (bytes, whether it filled its buffer), a short message
// (its status) or the input's stop; and the cuts it must show.
struct Step {
    enum Kind { kPiece, kMessage, kStop } kind;
    std::vector<std::uint8_t> bytes;
    bool filled = false;
    bool cutBefore = false;
    bool cutHere = false;
};
Step Piece(std::vector<std::uint8_t> bytes, bool filled, bool cutBefore = false,
           bool cutHere = false) {
    return {Step::kPiece, std::move(bytes), filled, cutBefore, cutHere};
}
Step Message(std::uint8_t status, bool cut = false) {
    return {Step::kMessage, {status}, false, cut};
}
Step Stop(bool cut) { return {Step::kStop, {}, false, cut}; }

TEST(SysexBlockEnds, TellsBlocksThatEndedWithoutF7) {
    const struct {
        std::string name;
        std::vector<Step> steps;
    } cases[] = {
        {"whole blocks, one piece and two",
         {Piece({0xF0, 0x43, 0xF7}, false), Piece({0xF0, 1, 2}, true), Piece({3, 0xF7}, false),
          Message(0x90), Stop(false)}},
        {"a short piece without F7 is cut at once",
         {Piece({0xF0, 1, 2}, false, false, true), Message(0x90), Stop(false)}},
        {"the last piece of a long block is short and has no F7",
         {Piece({0xF0, 1, 2}, true), Piece({3, 4}, false, false, true), Message(0x90)}},
        {"a status byte cuts a block that filled its buffer",
         {Piece({0xF0, 1, 2}, true), Message(0x90, true), Message(0x80)}},
        {"real time inside a block cuts nothing",
         {Piece({0xF0, 1, 2}, true), Message(0xF8), Message(0xFE), Piece({3, 0xF7}, false)}},
        {"a new block cuts the one in progress, and may be cut itself",
         {Piece({0xF0, 1, 2}, true), Piece({0xF0, 5, 6}, false, true, true)}},
        {"a piece led by another status byte cuts it too",
         {Piece({0xF0, 1, 2}, true), Piece({0x90, 0x3C}, false, true, true)}},
        {"the stop cuts a block in progress", {Piece({0xF0, 1, 2}, true), Stop(true), Stop(false)}},
        {"an empty buffer handed back changes nothing",
         {Piece({}, false), Piece({0xF0, 1}, true), Piece({}, false), Piece({2, 0xF7}, false)}},
        {"a piece continuing a block whose start is not here",
         {Piece({3, 4, 0xF7}, false), Piece({5, 6}, false, false, true)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SysexBlockEnds ends;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.steps[i];
            switch (step.kind) {
                case Step::kPiece: {
                    const auto cuts = ends.Piece(step.bytes.data(), step.bytes.size(), step.filled);
                    EXPECT_EQ(cuts.before, step.cutBefore);
                    EXPECT_EQ(cuts.here, step.cutHere);
                    break;
                }
                case Step::kMessage:
                    EXPECT_EQ(ends.Message(step.bytes[0]), step.cutBefore);
                    break;
                case Step::kStop:
                    EXPECT_EQ(ends.End(), step.cutBefore);
                    break;
            }
        }
    }
}

// Which piece goes on with the block before it: only one led by a data byte, after a piece that
// filled its buffer without F7, with nothing but real time between.
TEST(SysexBlockEnds, APieceGoesOnOnlyWithADataByteAfterAnOpenBlock) {
    const std::vector<std::uint8_t> open = {0xF0, 1, 2}, closed = {0xF0, 1, 0xF7};
    const struct {
        const char* what;
        const std::vector<std::uint8_t>& before;
        std::uint8_t between;  // a message's status between the two, 0 for none
        std::vector<std::uint8_t> piece;
        bool continues;
    } rows[] = {
        {"data after an open block", open, 0, {3, 4}, true},
        {"real time between", open, 0xF8, {3, 4}, true},
        {"a note between", open, 0x90, {3, 4}, false},
        {"a new block", open, 0, {0xF0, 3}, false},
        {"another status byte", open, 0, {0x90, 0x3C}, false},
        {"data after a block that ended", closed, 0, {3, 4}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SysexBlockEnds ends;
        ends.Piece(row.before.data(), row.before.size(), true);
        if (row.between != 0) ends.Message(row.between);
        EXPECT_EQ(ends.Continues(row.piece.data(), row.piece.size()), row.continues);
    }
}

TEST(SysexBlockEnds, ResetForgetsTheBlockInProgress) {
    SysexBlockEnds ends;
    const std::uint8_t start[] = {0xF0, 1, 2};
    ends.Piece(start, sizeof start, true);
    ends.Reset();
    EXPECT_FALSE(ends.Message(0x90));
    EXPECT_FALSE(ends.End());
}

}  // namespace
}  // namespace traqueta
