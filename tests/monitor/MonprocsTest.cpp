#include "monitor/Monprocs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace {

// Events are objects with identity, handed around by pointer.
std::unique_ptr<TMyMidiEvent> Short(std::uint8_t status, std::uint8_t d1, std::uint8_t d2,
                                    std::uint32_t time) {
    auto e = std::make_unique<TMyMidiEvent>();
    e->MidiMessage = status;
    e->Data1 = d1;
    e->Data2 = d2;
    e->Time = time;
    return e;
}

std::unique_ptr<TMyMidiEvent> Sysex(const std::vector<std::uint8_t>& bytes) {
    auto e = std::make_unique<TMyMidiEvent>();
    e->MidiMessage = 0xF0;
    e->Time = 1234;  // never shown
    e->SysexLength = static_cast<std::uint16_t>(bytes.size());
    if (!bytes.empty()) {
        e->Sysex.reset(new std::uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), e->Sysex.get());
    }
    return e;
}

struct LineCase {
    std::uint8_t status, d1, d2;
    std::uint32_t time;
    const char* line;
};

class ShortLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ShortLines, AreByteExact) {
    const LineCase& c = GetParam();
    EXPECT_EQ(MidiEventToMonitorText(*Short(c.status, c.d1, c.d2, c.time)), c.line);
}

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
        LineCase{0xFE, 0, 0, 3, "00000003   FE                    Active Sensing"},
        LineCase{0xFF, 0, 0, 3, "00000003   FF                    System Reset"},
        // Data bytes are shown as they stand, never masked to 7 bits.
        LineCase{0x90, 0x80, 0xFF, 0, "00000000   90       80    FF     Note On"},
        LineCase{0x00, 0x90, 0x90, 0, "Unrecognized MIDI Event"},
        LineCase{0x45, 0, 0, 0, "Unrecognized MIDI Event"},
        LineCase{0x7F, 0, 0, 0, "Unrecognized MIDI Event"}));

TEST(SysexLines, CountThenDumpOfAtMostTwoHundredBytesEndingInASpace) {
    EXPECT_EQ(MidiEventToMonitorText(*Sysex({0xF0, 0x43, 0xF7})), "Sysex (3): F0 43 F7 ");
    EXPECT_EQ(MidiEventToMonitorText(*Sysex({})), "Sysex (0): ");

    std::vector<std::uint8_t> big(300);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
    const std::string line = MidiEventToMonitorText(*Sysex(big));
    ASSERT_EQ(line.size(), 613u);
    EXPECT_EQ(line.substr(0, 22), "Sysex (300): 00 01 02 ");
    EXPECT_EQ(line.substr(line.size() - 6), "C6 C7 ");  // byte 199 is the last one shown
}

TEST(SysexLines, LengthWithoutBytesDumpsNothing) {
    TMyMidiEvent e;
    e.MidiMessage = 0xF0;
    e.SysexLength = 5;  // no bytes attached: nothing may be read
    EXPECT_EQ(MidiEventToMonitorText(e), "Sysex (5): ");
}

TEST(SysexToHexText, DumpsUpperCaseBytesAndReadsNothingForZero) {
    const std::uint8_t bytes[] = {0x0A, 0xBC, 0xFF};
    EXPECT_EQ(SysexToHexText(bytes, 3), "0A BC FF ");
    EXPECT_EQ(SysexToHexText(nullptr, 0), "");
}

// Every status value, with assorted data, yields exactly one of the five forms: checked by
// the fixed columns each form has, not by formatting again.
TEST(MonitorLines, EveryStatusYieldsOneOfTheFiveForms) {
    const std::uint8_t data[] = {0x00, 0x7F, 0x80, 0xFF};
    for (int status = 0; status < 256; ++status) {
        for (std::uint8_t d : data) {
            SCOPED_TRACE(status);
            auto e = Short(static_cast<std::uint8_t>(status), d, d, 0xDEADBEEF);
            const std::string line = MidiEventToMonitorText(*e);
            if (status < 0x80) {
                EXPECT_EQ(line, "Unrecognized MIDI Event");
            } else if (status == 0xF0) {
                EXPECT_EQ(line, "Sysex (0): ");
            } else {
                ASSERT_GT(line.size(), 33u);
                EXPECT_EQ(line.substr(0, 11), "DEADBEEF   ");
                EXPECT_TRUE(std::isxdigit(line[11]) && std::isxdigit(line[12]));
                EXPECT_EQ(line.substr(13, 7), "       ");
                EXPECT_EQ(line[32], ' ');
                EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(line[33])));
                EXPECT_NE(line.back(), ' ');
            }
        }
    }
}

}  // namespace
