/*
 * Checks the text line the monitor shows for a MIDI event, character by character. Short messages
 * are compared with literal lines, and sysex blocks with a count and a hex dump rebuilt here
 * through snprintf. A sweep over all status values then tells the line forms apart by their
 * columns alone, without formatting a line again. MidiEventToMonitorText comes as a version that
 * returns a string and one that fills the caller's string; the tests hold the two to the same
 * result.
 */
#include "monitor/Monprocs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/MidiEvents.h"

namespace {

using traqueta::test::ShortEvent;

std::unique_ptr<TMyMidiEvent> Sysex(const std::vector<std::uint8_t>& bytes) {
    return traqueta::test::SysexEvent(bytes, 1234);  // a time a block's line never shows
}

std::vector<std::uint8_t> Counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    // Gives 5, 42, 79 and so on, cut to 8 bits. As 37 is odd, all 256 values occur before any
    // repeats, so a skipped, doubled or swapped byte shows up in the dump.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return bytes;
}

// The C library's own "%02X", as an independent reference for single numbers.
std::string Hex2(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", value);
    return buf;
}

struct LineCase {
    std::uint8_t status, d1, d2;
    std::uint32_t time;
    const char* line;
};

// Holds nothing of its own; it only lets each LineCase run and fail as a separate test.
class ShortLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShortLines, AreByteExact) {
    const LineCase& c = GetParam();
    EXPECT_EQ(MidiEventToMonitorText(*ShortEvent(c.status, c.d1, c.d2, c.time)), c.line);
}

// Several rows carry data bytes their status does not use, such as 0x55 after C5 or 0x11 and 0x22
// after F6, to show that those columns stay blank and the name keeps its place. The time is always
// eight hex digits: 76476 is 00012ABC. A status below 0x80 loses time and data altogether.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ShortLines,
    ::testing::Values(
        LineCase{0x90, 0x3C, 0x64, 76476, "00012ABC   90       3C    64     Note On"},
        LineCase{0x8F, 0x3C, 0x00, 1000, "000003E8   8F       3C    00     Note Off"},
        LineCase{0xA3, 0x01, 0x7F, 0, "00000000   A3       01    7F     Key Aftertouch"},
        LineCase{0xB0, 0x07, 0x64, 4294967295u, "FFFFFFFF   B0       07    64     Control Change"},
        LineCase{0xC5, 0x12, 0x55, 500, "000001F4   C5       12           Program Change"},
        LineCase{0xDA, 0x40, 0, 65536, "00010000   DA       40           Channel Aftertouch"},
        LineCase{0xEF, 0x00, 0x40, 65535, "0000FFFF   EF       00    40     Pitch Bend"},
        LineCase{0xE0, 0x0A, 0xB0, 0x0001FFFF, "0001FFFF   E0       0A    B0     Pitch Bend"},
        LineCase{0xF1, 0x23, 0x77, 16, "00000010   F1       23           MTC Quarter Frame"},
        LineCase{0xF2, 0x10, 0x02, 16, "00000010   F2       10    02     Song Position Pointer"},
        LineCase{0xF3, 0x05, 0, 16, "00000010   F3       05           Song Select"},
        LineCase{0xF6, 0x11, 0x22, 1, "00000001   F6                    Tune Request"},
        LineCase{0xF7, 0, 0, 1, "00000001   F7                    System Exclusive End"},
        LineCase{0xF8, 0, 0, 1000, "000003E8   F8                    Timing Clock"},
        LineCase{0xF4, 0, 0, 2, "00000002   F4                    Undefined"},
        LineCase{0xF5, 0, 0, 2, "00000002   F5                    Undefined"},
        LineCase{0xF9, 0, 0, 2, "00000002   F9                    Undefined"},
        LineCase{0xFD, 0, 0, 2, "00000002   FD                    Undefined"},
        LineCase{0xFA, 0, 0, 3, "00000003   FA                    Start"},
        LineCase{0xFB, 0, 0, 3, "00000003   FB                    Continue"},
        LineCase{0xFC, 0, 0, 3, "00000003   FC                    Stop"},
        LineCase{0xFE, 0, 0, 3, "00000003   FE                    Active Sensing"},
        LineCase{0xFF, 0, 0, 3, "00000003   FF                    System Reset"},
        // Data bytes are shown as they stand, never masked to 7 bits.
        LineCase{0x90, 0x80, 0xFF, 0, "00000000   90       80    FF     Note On"},
        LineCase{0x00, 0x90, 0x90, 0, "Unrecognized MIDI Event"},
        LineCase{0x45, 0, 0, 0, "Unrecognized MIDI Event"},
        LineCase{0x7F, 0, 0, 0, "Unrecognized MIDI Event"}));

TEST(NameTables, HoldTheEntriesNoLineShows) {
    // Neither this name nor the next turns up in a line: F1 to FF show names of their own, and F0
    // gives a dump instead.
    EXPECT_EQ(MidiStatusNames[7], "System Message");
    EXPECT_EQ(SystemMessageNames[0], "System Exclusive");
    // The same 24 is the longest name the sweep over all statuses allows for in its upper bound on
    // a line's length.
    for (std::string_view name : MidiStatusNames) EXPECT_LE(name.size(), 24u);
    for (std::string_view name : SystemMessageNames) EXPECT_LE(name.size(), 24u);
}

TEST(SysexLines, CountThenDumpEndingInASpaceWithNoTimeStamp) {
    EXPECT_EQ(MidiEventToMonitorText(*Sysex({0xF0, 0x43, 0xF7})), "Sysex (3): F0 43 F7 ");
    EXPECT_EQ(MidiEventToMonitorText(*Sysex({})), "Sysex (0): ");
    EXPECT_EQ(MidiEventToMonitorText(*Sysex({0x0A, 0xBC, 0xDE, 0xFF})), "Sysex (4): 0A BC DE FF ");
}

// Lengths around the 200-byte dump limit and the largest count: the count in decimal, then
// exactly the first min(n, 200) bytes, each as two upper-case digits and a space.
class SysexLengths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SysexLengths, DumpAtMostTwoHundredBytes) {
    const std::size_t n = GetParam();
    const std::vector<std::uint8_t> bytes = Counting(n);
    const std::string line = MidiEventToMonitorText(*Sysex(bytes));
    const std::string head = "Sysex (" + std::to_string(n) + "): ";
    const std::size_t shown = std::min<std::size_t>(n, 200);
    // Stops the test on a wrong length, so the substr calls below stay within the line.
    ASSERT_EQ(line.size(), head.size() + 3 * shown);
    EXPECT_EQ(line.substr(0, head.size()), head);
    for (std::size_t i = 0; i < shown; ++i)
        ASSERT_EQ(line.substr(head.size() + 3 * i, 3), Hex2(bytes[i]) + " ") << "byte " << i;
    // Gets the full count, not the shortened one, so SysexToHexText has to apply the 200-byte
    // limit itself.
    EXPECT_EQ(SysexToHexText(bytes.data(), static_cast<std::uint16_t>(n)),
              line.substr(head.size()));
}

// From 9 to 10 the count gains a digit, 199 to 201 straddle the dump limit, and 65535 is the most
// a 16-bit length can hold.
INSTANTIATE_TEST_SUITE_P(AroundTheLimit, SysexLengths,
                         ::testing::Values(1, 9, 10, 199, 200, 201, 300, 65535));

TEST(SysexLines, ThreeHundredBytesMake613Characters) {
    // The head "Sysex (300): " has 13 characters and the dump 200 * 3 = 600.
    EXPECT_EQ(MidiEventToMonitorText(*Sysex(Counting(300))).size(), 613u);
}

// The count comes from SysexLength and the dump from the pointer, so the line can name five bytes
// and show none.
TEST(SysexLines, LengthWithoutBytesDumpsNothing) {
    TMyMidiEvent e;
    e.MidiMessage = 0xF0;
    e.SysexLength = 5;  // no bytes attached: nothing may be read
    EXPECT_EQ(MidiEventToMonitorText(e), "Sysex (5): ");
    EXPECT_EQ(SysexToHexText(nullptr, 5), "");
}

TEST(SysexToHexText, ReadsNothingForZeroBytes) {
    EXPECT_EQ(SysexToHexText(nullptr, 0), "");
    const std::uint8_t one = 0x7E;
    // Here the pointer is valid, so only the length can hold the byte back.
    EXPECT_EQ(SysexToHexText(&one, 0), "");
    EXPECT_EQ(SysexToHexText(&one, 1), "7E ");
}

// The overload that writes into the caller's string replaces all of it, whatever it held.
TEST(IntoCallersString, LeavesNothingOfThePreviousLine) {
    // The order matters: the first event makes a line of 613 characters and shorter ones follow,
    // so any tail left in the shared string would show.
    std::unique_ptr<TMyMidiEvent> events[] = {
        Sysex(Counting(300)),      ShortEvent(0x90, 0x3C, 0x64, 76476),
        ShortEvent(0x45, 0, 0, 0), ShortEvent(0xF8, 0, 0, 1000),
        Sysex({0xF0, 0x43, 0xF7}), ShortEvent(0xC5, 0x12, 0, 500)};
    std::string line = "stale text that is longer than a short line, longer than a short line";
    for (const auto& e : events) {
        MidiEventToMonitorText(*e, line);
        EXPECT_EQ(line, MidiEventToMonitorText(*e));
    }
    // A literal for the last event, so that the two versions cannot pass merely by agreeing on a
    // wrong line.
    EXPECT_EQ(line, "000001F4   C5       12           Program Change");
}

// Which short layout a status takes: its number of data bytes under MIDI 1.0.
int DataBytesOf(int status) {
    // For channel messages the low four bits are the channel and do not affect the count; for F0
    // and above they select the message, so the full status is looked at. Values below 0x80 would
    // fall to the default, but the sweep leaves them out before calling this.
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            return status == 0xF1 || status == 0xF3 ? 1 : status == 0xF2 ? 2 : 0;
        default:
            return 2;
    }
}

// Lower-case digits are refused on purpose, so a line printed with them matches no form.
bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Covers from up to but not including to; the caller must make sure the string is at least that
// long.
bool AllSpaces(const std::string& s, std::size_t from, std::size_t to) {
    return std::all_of(s.begin() + from, s.begin() + to, [](char c) { return c == ' '; });
}

// The whole name must equal an entry, so a cut name or one with blanks after it is not found.
bool IsTableName(std::string_view name) {
    return std::find(MidiStatusNames.begin(), MidiStatusNames.end(), name) !=
               MidiStatusNames.end() ||
           std::find(SystemMessageNames.begin(), SystemMessageNames.end(), name) !=
               SystemMessageNames.end();
}

// Every status value, with assorted data, yields exactly one of the five forms, told apart
// by their fixed columns (0-based positions below), not by formatting again.
TEST(MonitorLines, EveryStatusYieldsOneOfTheFiveForms) {
    // Two of the pairs hold bytes of 0x80 and above, which must appear unmasked whatever the
    // status.
    const std::uint8_t data[][2] = {{0x00, 0x00}, {0x7F, 0x01}, {0x80, 0xFF}, {0xFF, 0x5A}};
    for (int status = 0; status < 256; ++status) {
        for (const auto& d : data) {
            SCOPED_TRACE(Hex2(status) + " " + Hex2(d[0]) + " " + Hex2(d[1]));
            const std::string line = MidiEventToMonitorText(
                *ShortEvent(static_cast<std::uint8_t>(status), d[0], d[1], 0xDEADBEEF));
            if (status < 0x80) {
                EXPECT_EQ(line, "Unrecognized MIDI Event");
                continue;
            }
            // The event has this status but no block attached, so the count is 0 and the dump
            // empty.
            if (status == 0xF0) {
                EXPECT_EQ(line, "Sysex (0): ");
                continue;
            }
            // The name starts at column 33, so a line has 34 characters at least, and 33 + 24 = 57
            // at most. This must stop the test, as the fixed positions below are read without
            // further checks.
            ASSERT_GE(line.size(), 34u);
            ASSERT_LE(line.size(), 33u + 24u);
            EXPECT_EQ(line.substr(0, 8), "DEADBEEF");
            EXPECT_TRUE(AllSpaces(line, 8, 11));
            EXPECT_EQ(line.substr(11, 2), Hex2(status));
            EXPECT_TRUE(AllSpaces(line, 13, 20));
            // Columns in the longest form: time 0-7, status 11-12, first data byte 20-21, second
            // 26-27, name from 33, with blanks between.
            const bool data1 = IsUpperHex(line[20]) && IsUpperHex(line[21]);
            const bool data2 = IsUpperHex(line[26]) && IsUpperHex(line[27]);
            int form = -1;  // data bytes shown
            if (data1 && data2 && AllSpaces(line, 22, 26) && AllSpaces(line, 28, 33))
                form = 2;
            else if (data1 && AllSpaces(line, 22, 33))
                form = 1;
            else if (AllSpaces(line, 20, 33))
                form = 0;
            // A line that fits none of the layouts keeps -1, which DataBytesOf never returns, so
            // it fails here with the line printed.
            ASSERT_EQ(form, DataBytesOf(status)) << line;
            if (form >= 1) {
                EXPECT_EQ(line.substr(20, 2), Hex2(d[0]));
            }
            if (form == 2) {
                EXPECT_EQ(line.substr(26, 2), Hex2(d[1]));
            }
            EXPECT_TRUE(IsTableName(line.substr(33))) << line;
        }
    }
}

}  // namespace
