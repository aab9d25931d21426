// Message lengths and the book of sounding notes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <utility>
#include <vector>

#include "platform/backends/shared/MidiMessages.h"

namespace {

using namespace traqueta;

// Checks the length told by a status byte alone, then the set of notes left sounding after a run
// of messages. Each test feeds a fixed table and compares plain results.
struct LengthCase {
    std::uint8_t status;
    unsigned length;
};

TEST(MidiMessages, ShortMessageLengthFollowsTheStatusByte) {
    // Zero means the status gives no length: data bytes below 0x80, and 0xF0, whose message runs
    // on until it is ended.
    const LengthCase cases[] = {
        {0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC0, 2}, {0xCF, 2},
        {0xD3, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF4, 1},
        {0xF6, 1}, {0xF7, 1}, {0xF8, 1}, {0xFA, 1}, {0xFE, 1}, {0xFF, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(midi_messages::ShortMessageLength(c.status), c.length)
            << "status 0x" << std::hex << int{c.status};
}

TEST(MidiMessages, SoundingNotesFollowNoteOnAndOff) {
    midi_messages::SoundingNotes notes;
    const std::uint8_t sent[][3] = {
        {0x90, 60, 100}, {0x90, 64, 100}, {0x93, 62, 80},  // three on
        {0x90, 64, 0},                                     // velocity 0 is off
        {0x83, 70, 0},                                     // off for a key never on
        {0x91, 60, 0},                                     // another channel's key
        {0xB0, 60, 127},                                   // not a note
    };
    for (const auto& m : sent) notes.Track(m, 3);
    std::vector<std::pair<int, int>> on;
    notes.ForEach([&](std::uint8_t ch, std::uint8_t key) { on.emplace_back(ch, key); });
    // Key 64 went off by velocity 0, while the note-on for key 60 with velocity 0 on channel 1
    // leaves channel 0's key 60 sounding. The vector comparison also fixes the order of ForEach.
    EXPECT_EQ(on, (std::vector<std::pair<int, int>>{{0, 60}, {3, 62}}));
    notes.Clear();
    EXPECT_FALSE(notes.Any());
}

}  // namespace
