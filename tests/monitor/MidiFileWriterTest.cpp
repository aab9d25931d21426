/*
 * Checks the bytes MidiFileWriter leaves on disk. A typical test opens the writer on a TempFile,
 * writes messages stamped in microseconds, calls Finish, then reads the file back and compares.
 * TrackOf checks the fixed frame around the track and hands back only what lies inside it, so a
 * test can compare delta times and events alone; tests that care about the frame itself compare
 * raw bytes from offset 22 or from the start. The last test gives a file to a separate Python
 * reader and compares its printed text, so the encoding is not judged by these byte tables alone.
 */
#include "monitor/MidiFileWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A file name of its own under the system's temporary folder, removed afterwards.
class TempFile {
public:
    // The process id keeps test programs running side by side apart, and the static counter keeps
    // objects of one process apart. Only the name is made here; the file appears when a writer
    // opens it.
    TempFile() {
        static int counter = 0;
        path_ = fs::temp_directory_path() / ("traqueta-smf-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(++counter) + ".mid");
    }
    ~TempFile() {
        // The overload with an error code reports failure without throwing, which matters inside a
        // destructor.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // Opens the file afresh on each call, so it sees what has reached the file by then, even while
    // a writer still has it open. A file that cannot be opened gives an empty vector.
    Bytes Read() const {
        std::ifstream in(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    fs::path path_;
};

// The first 18 bytes: header chunk of length 6, format 0, one track, 0x1388 = 5,000 ticks per
// quarter, then the track chunk's tag. The track's four length bytes follow at offset 18 and are
// left out because they vary, so the track's data starts at offset 22.
const Bytes kHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x13, 0x88, 'M', 'T', 'r', 'k'};
const Bytes kTempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};  // 500,000 us per quarter
// The delta time in front of this event is not included, since it depends on the time given to
// Finish.
const Bytes kEnd = {0xFF, 0x2F, 0x00};

// The track's events after the tempo and before the end of track, and the track's length as
// the header says it; fails the test when the frame around them is not what it must be.
struct Track {
    Bytes events;
    std::uint32_t declaredLength = 0;
    std::size_t actualLength = 0;
};

Track TrackOf(const Bytes& file) {
    Track t;
    EXPECT_GE(file.size(), kHeader.size() + 4 + kTempo.size() + kEnd.size());
    // EXPECT_GE records a failure but goes on, and ASSERT_GE cannot be used in a function that
    // returns a value. This return therefore keeps the fixed offsets below away from a file
    // shorter than 18 + 4 + 7 + 3 = 32 bytes.
    if (file.size() < kHeader.size() + 4 + kTempo.size() + kEnd.size()) return t;
    EXPECT_TRUE(std::equal(kHeader.begin(), kHeader.end(), file.begin()));
    // The length is big-endian. The top byte is widened to unsigned first because, promoted to
    // int, a value of 0x80 or more shifted by 24 would run into the sign bit.
    t.declaredLength =
        (std::uint32_t{file[18]} << 24) | (file[19] << 16) | (file[20] << 8) | file[21];
    // What the header must declare: every byte after the length field, with the tempo and the end
    // of track included.
    t.actualLength = file.size() - 22;
    EXPECT_TRUE(std::equal(kTempo.begin(), kTempo.end(), file.begin() + 22));
    EXPECT_TRUE(std::equal(kEnd.begin(), kEnd.end(), file.end() - 3));
    // Everything between the tempo and the end's delta time (one byte in these cases).
    t.events.assign(file.begin() + 22 + static_cast<long>(kTempo.size()), file.end() - 4);
    return t;
}

// One message written alone after the tempo at time 0, so its whole stamp becomes the delta time:
// 1050 us is 10.5 ticks, rounded up to 11 = 0x0B, while 1049 us gives 10 = 0x0A.
struct EventCase {
    const char* what;
    std::uint64_t microseconds;
    Bytes message;
    Bytes written;  // delta time and event
};

// 5,000 ticks per quarter at 500,000 us per quarter: a tick is 100 us.
const EventCase kEvents[] = {
    {"note at zero", 0, {0x90, 0x3C, 0x64}, {0x00, 0x90, 0x3C, 0x64}},
    {"program change after 1 ms", 1000, {0xC5, 0x12}, {0x0A, 0xC5, 0x12}},
    {"rounds to the nearest tick (down)", 1049, {0xD0, 0x01}, {0x0A, 0xD0, 0x01}},
    {"rounds to the nearest tick (up)", 1050, {0xD0, 0x01}, {0x0B, 0xD0, 0x01}},
    {"delta of 127 ticks: one byte", 12700, {0x80, 0x3C, 0x00}, {0x7F, 0x80, 0x3C, 0x00}},
    {"delta of 128 ticks: two bytes", 12800, {0x80, 0x3C, 0x00}, {0x81, 0x00, 0x80, 0x3C, 0x00}},
    {"delta of 16383 ticks", 1638300, {0xE0, 0, 0x40}, {0xFF, 0x7F, 0xE0, 0, 0x40}},
    {"delta of 16384 ticks: three bytes",
     1638400,
     {0xE0, 0, 0x40},
     {0x81, 0x80, 0x00, 0xE0, 0, 0x40}},
    {"largest delta", 0x0FFFFFFFull * 100, {0xF8}, {0xFF, 0xFF, 0xFF, 0x7F, 0xF7, 0x01, 0xF8}},
    {"whole block: F0 event", 0, {0xF0, 0x43, 0x12, 0xF7}, {0x00, 0xF0, 0x03, 0x43, 0x12, 0xF7}},
    {"empty block", 0, {0xF0, 0xF7}, {0x00, 0xF0, 0x01, 0xF7}},
    {"cut block: escape with the bytes as they came",
     0,
     {0xF0, 0x43, 0x10},
     {0x00, 0xF7, 0x03, 0xF0, 0x43, 0x10}},
    {"continued block: escape", 0, {0x01, 0x02, 0xF7}, {0x00, 0xF7, 0x03, 0x01, 0x02, 0xF7}},
    {"status inside a block: escape",
     0,
     {0xF0, 0x01, 0xF8, 0xF7},
     {0x00, 0xF7, 0x04, 0xF0, 0x01, 0xF8, 0xF7}},
    {"clock: escape", 0, {0xF8}, {0x00, 0xF7, 0x01, 0xF8}},
    {"start", 0, {0xFA}, {0x00, 0xF7, 0x01, 0xFA}},
    {"continue", 0, {0xFB}, {0x00, 0xF7, 0x01, 0xFB}},
    {"stop", 0, {0xFC}, {0x00, 0xF7, 0x01, 0xFC}},
    {"active sensing", 0, {0xFE}, {0x00, 0xF7, 0x01, 0xFE}},
    {"reset is no meta event", 0, {0xFF}, {0x00, 0xF7, 0x01, 0xFF}},
    {"tune request", 0, {0xF6}, {0x00, 0xF7, 0x01, 0xF6}},
    {"lone F7", 0, {0xF7}, {0x00, 0xF7, 0x01, 0xF7}},
    {"quarter frame", 0, {0xF1, 0x35}, {0x00, 0xF7, 0x02, 0xF1, 0x35}},
    {"song position", 0, {0xF2, 0x10, 0x02}, {0x00, 0xF7, 0x03, 0xF2, 0x10, 0x02}},
    {"song select", 0, {0xF3, 0x05}, {0x00, 0xF7, 0x02, 0xF3, 0x05}},
    {"incomplete note", 0, {0x90, 0x3C}, {0x00, 0xF7, 0x02, 0x90, 0x3C}},
    {"note with a status as data", 0, {0x90, 0x80, 0xFF}, {0x00, 0xF7, 0x03, 0x90, 0x80, 0xFF}},
    {"note with a byte too many", 0, {0x90, 1, 2, 3}, {0x00, 0xF7, 0x04, 0x90, 1, 2, 3}},
    {"data without status", 0, {0x3C, 0x40}, {0x00, 0xF7, 0x02, 0x3C, 0x40}},
};

TEST(MidiFileWriterBytes, OneEventEachWay) {
    for (const EventCase& c : kEvents) {
        // Names the row in a failure's output, since all rows share the same source lines.
        SCOPED_TRACE(c.what);
        TempFile file;
        MidiFileWriter writer;
        ASSERT_TRUE(writer.Open(file.path()));
        ASSERT_TRUE(writer.Write(c.microseconds, c.message.data(), c.message.size()));
        ASSERT_TRUE(writer.Finish()) << writer.Error();
        const Track track = TrackOf(file.Read());
        EXPECT_EQ(track.events, c.written);
        EXPECT_EQ(track.declaredLength, track.actualLength);
    }
}

TEST(MidiFileWriterBytes, EmptyCaptureIsAWholeFile) {
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path()));
    ASSERT_TRUE(writer.Finish());
    Bytes expected = kHeader;
    // The track's length: 7 bytes of tempo, 1 of delta time and 3 of end of track make 11.
    expected.insert(expected.end(), {0, 0, 0, 11});
    expected.insert(expected.end(), kTempo.begin(), kTempo.end());
    expected.push_back(0x00);
    expected.insert(expected.end(), kEnd.begin(), kEnd.end());
    EXPECT_EQ(file.Read(), expected);
}

// A stamp earlier than the one before it gets delta 0 and must not pull the writer's clock back.
// After ticks 20 and 10, the message at tick 25 gets 25 - 20 = 5, not 15.
TEST(MidiFileWriterBytes, TimesAddUpAndNeverGoBack) {
    TempFile file;
    MidiFileWriter writer;
    // The second argument becomes a track name event directly after the tempo, at delta 0.
    ASSERT_TRUE(writer.Open(file.path(), "in"));
    const Bytes on = {0x90, 0x3C, 0x64}, off = {0x80, 0x3C, 0x00};
    ASSERT_TRUE(writer.Write(500, on.data(), on.size()));     // tick 5
    ASSERT_TRUE(writer.Write(2000, off.data(), off.size()));  // tick 20: delta 15
    ASSERT_TRUE(writer.Write(1000, on.data(), on.size()));    // earlier: delta 0
    ASSERT_TRUE(writer.Write(2500, off.data(), off.size()));  // tick 25: delta 5
    ASSERT_TRUE(writer.Finish(10000));                        // end at tick 100: delta 75
    // Compared raw instead of through TrackOf, which drops the end's delta time; here that byte,
    // 0x4B = 75, is part of what is tested.
    const Bytes f = file.Read();
    const Bytes expected = {
        0x00, 0xFF, 0x03, 0x02, 'i',  'n',  // track name
        0x05, 0x90, 0x3C, 0x64, 0x0F, 0x80, 0x3C, 0x00, 0x00, 0x90,
        0x3C, 0x64, 0x05, 0x80, 0x3C, 0x00, 0x4B, 0xFF, 0x2F, 0x00,
    };
    // Has to stop the test on a mismatch: the std::equal below takes its length from the expected
    // bytes and would read past a shorter file.
    ASSERT_EQ(f.size(), 22 + kTempo.size() + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), f.begin() + 22 + kTempo.size()));
    EXPECT_EQ(writer.Events(), 7u);  // tempo, name, four messages, end
}

TEST(MidiFileWriterBytes, PauseBeyondADeltaIsBridged) {
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path()));
    const Bytes clock = {0xF8};
    // A delta time holds at most four 7-bit groups, 0x0FFFFFFF ticks, which is about seven and a
    // half hours at 100 us. This stamp lies 5 ticks beyond, so a filler event takes the largest
    // delta and the clock message follows with the remaining 5.
    ASSERT_TRUE(writer.Write((0x0FFFFFFFull + 5) * 100, clock.data(), clock.size()));
    ASSERT_TRUE(writer.Finish());
    const Track track = TrackOf(file.Read());
    const Bytes expected = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00,  // empty text event
                            0x05, 0xF7, 0x01, 0xF8};
    EXPECT_EQ(track.events, expected);
}

TEST(MidiFileWriterBytes, LongBlockLengthTakesTwoBytes) {
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path()));
    // The inner bytes stay below 0x80 and the block runs from F0 to F7, so it is written as an F0
    // event and not as an escape. The leading F0 serves as the event's status and is not counted,
    // which leaves a length of 199.
    Bytes block(200, 0x11);
    block.front() = 0xF0;
    block.back() = 0xF7;
    ASSERT_TRUE(writer.Write(0, block.data(), block.size()));
    ASSERT_TRUE(writer.Finish());
    const Track track = TrackOf(file.Read());
    ASSERT_EQ(track.events.size(), 4u + 199u);  // delta, F0, two length bytes, the rest
    EXPECT_EQ(track.events[1], 0xF0);
    EXPECT_EQ(track.events[2], 0x81);  // 199 = 1 * 128 + 71
    EXPECT_EQ(track.events[3], 0x47);
    // Everything after the F0 must follow the length unchanged, the closing F7 included.
    EXPECT_TRUE(std::equal(block.begin() + 1, block.end(), track.events.begin() + 4));
}

// A Flush writes the length so far: a file the program never finished reads up to it.
TEST(MidiFileWriterBytes, FlushLeavesAReadableLength) {
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path()));
    const Bytes note = {0x90, 0x3C, 0x64};
    ASSERT_TRUE(writer.Write(0, note.data(), note.size()));
    ASSERT_TRUE(writer.Flush());
    // Read while the writer is still open, so Flush must have pushed its bytes out to the file and
    // not just updated its own count.
    Bytes f = file.Read();
    // There is no end of track yet, only the tempo and one four-byte event, so TrackOf does not
    // fit here.
    ASSERT_EQ(f.size(), 22 + kTempo.size() + 4);
    // The lowest of the four length bytes is enough, as the length is 7 + 4 = 11.
    EXPECT_EQ(f[21], kTempo.size() + 4);
    // Writing goes on at the end, not over the header.
    ASSERT_TRUE(writer.Write(0, note.data(), note.size()));
    ASSERT_TRUE(writer.Finish());
    const Track track = TrackOf(file.Read());
    EXPECT_EQ(track.events, (Bytes{0x00, 0x90, 0x3C, 0x64, 0x00, 0x90, 0x3C, 0x64}));
    EXPECT_EQ(track.declaredLength, track.actualLength);
}

TEST(MidiFileWriterErrors, AreReportedWithTheSystemsText) {
    MidiFileWriter missing;
    EXPECT_FALSE(missing.Open("/nonexistent-folder/x.mid"));
    EXPECT_NE(missing.Error().find("/nonexistent-folder/x.mid: No such file or directory"),
              std::string::npos)
        << missing.Error();
    EXPECT_FALSE(missing.IsOpen());
    const Bytes note = {0x90, 0x3C, 0x64};
    // After a failed Open, later calls must report failure too instead of passing as done.
    EXPECT_FALSE(missing.Write(0, note.data(), note.size()));
    EXPECT_FALSE(missing.Finish());

    // /dev/full takes the open and refuses the bytes once they leave the buffer.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    MidiFileWriter full;
    ASSERT_TRUE(full.Open("/dev/full"));
    // The result is left unchecked because the bytes may still fit in the buffer. The refusal is
    // only certain to show by Finish.
    full.Write(0, note.data(), note.size());
    EXPECT_FALSE(full.Finish());
    EXPECT_NE(full.Error().find("No space left on device"), std::string::npos) << full.Error();
    // The failure sticks: a writer that has lost bytes must not accept more.
    EXPECT_FALSE(full.Write(0, note.data(), note.size()));

    MidiFileWriter flushed;
    ASSERT_TRUE(flushed.Open("/dev/full"));
    // No message has been written, yet Flush fails: what the writer puts out for an empty capture
    // is already enough to meet the full device.
    EXPECT_FALSE(flushed.Flush());
    EXPECT_NE(flushed.Error().find("No space left on device"), std::string::npos);
    EXPECT_FALSE(flushed.Finish());
}

TEST(MidiFileWriterEvents, TakeTheBytesTheirStatusNeeds) {
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path()));
    // This overload takes an event whose Time is in milliseconds: 2 ms is 20 ticks = 0x14, and 3
    // ms comes 10 ticks later = 0x0A. The number of data bytes follows from the status, so Data2
    // must not reach the file.
    TMyMidiEvent program;
    program.MidiMessage = 0xC1;
    program.Data1 = 0x05;
    program.Data2 = 0x77;  // no part of a program change
    program.Time = 2;
    TMyMidiEvent block;
    block.MidiMessage = 0xF0;
    block.Time = 3;
    block.SysexLength = 3;
    block.Sysex = std::make_unique<std::uint8_t[]>(3);
    block.Sysex[0] = 0xF0;
    block.Sysex[1] = 0x7D;
    block.Sysex[2] = 0xF7;
    ASSERT_TRUE(writer.Write(program));
    ASSERT_TRUE(writer.Write(block));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(TrackOf(file.Read()).events, (Bytes{0x14, 0xC1, 0x05, 0x0A, 0xF0, 0x02, 0x7D, 0xF7}));
}

// What an independent reader (Debian's python3-mido) makes of a file with every kind of
// message: the same messages in the same order, each within 1 ms of its stamp (here within
// half a tick, 0.05 ms).
TEST(MidiFileWriterReadBack, AnIndependentReaderSeesWhatWasWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "the independent reader (Debian's python3-mido) runs beside the Linux build";
#endif
    // Stamps in the table below never go back. The writer would hold an earlier one at the
    // previous time, and the reader's time would then miss the stamp.
    struct Seen {
        std::uint64_t microseconds;
        Bytes bytes;
    };
    Bytes longBlock(3000);
    // Keeps the inner bytes below 0x80; a status byte among them would turn the block into an
    // escape event.
    for (std::size_t i = 0; i < longBlock.size(); ++i)
        longBlock[i] = static_cast<std::uint8_t>(i % 128);
    longBlock.front() = 0xF0;
    longBlock.back() = 0xF7;
    const std::vector<Seen> seen = {
        {0, {0x90, 0x3C, 0x64}},
        {1, {0xB3, 0x07, 0x64}},
        {1234, {0xC5, 0x12}},
        {1234, {0xD0, 0x40}},
        {1300, {0xE0, 0x00, 0x40}},
        {2000, {0xA1, 0x3C, 0x10}},
        {2049, {0x80, 0x3C, 0x00}},
        {5000, {0xF8}},
        {5250, {0xFA}},
        {5500, {0xFB}},
        {5750, {0xFC}},
        {6000, {0xFE}},
        {6250, {0xFF}},
        {6500, {0xF6}},
        {7000, {0xF1, 0x35}},
        {7100, {0xF2, 0x10, 0x02}},
        {7200, {0xF3, 0x05}},
        {8000, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
        {9000, longBlock},
        {9500, {0xF0, 0x43, 0x10, 0x4C}},  // cut
        {60000000, {0x90, 0x40, 0x01}},    // a minute later
        {60000333, {0x80, 0x40, 0x01}},
    };
    TempFile file;
    MidiFileWriter writer;
    ASSERT_TRUE(writer.Open(file.path(), "capture"));
    for (const Seen& s : seen)
        ASSERT_TRUE(writer.Write(s.microseconds, s.bytes.data(), s.bytes.size()));
    ASSERT_TRUE(writer.Finish()) << writer.Error();

    // The macro has to be a string literal, since it is joined to its neighbours at compile time.
    // Standard error is merged into the output so that a reader's failure message shows up in the
    // assertion below.
    const std::string command = std::string("/usr/bin/python3 " TRAQUETA_READ_MIDI_FILE " ") +
                                file.path().string() + " 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    // The output has been read to its end before this point, so the reader cannot be stuck on a
    // full pipe while pclose waits for it.
    ASSERT_EQ(::pclose(pipe), 0) << "the reader failed (is python3-mido installed?):\n" << output;

    std::istringstream lines(output);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "type 0 tracks 1 division 5000");
    std::vector<std::string> metas;
    std::size_t next = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        double micros = 0;
        fields >> micros;
        std::string rest;
        // After the number, the rest of the line keeps its leading space. That is why the meta
        // prefix starts with a space and each byte below is printed with one in front.
        std::getline(fields, rest);
        if (rest.rfind(" meta ", 0) == 0) {
            metas.push_back(rest.substr(6));
            continue;
        }
        // Guards the index below, and catches surplus messages; the count after the loop catches
        // missing ones.
        ASSERT_LT(next, seen.size()) << "more messages than were written: " << line;
        const Seen& s = seen[next++];
        std::string hex;
        for (std::uint8_t b : s.bytes) {
            char h[4];
            std::snprintf(h, sizeof h, " %02X", b);
            hex += h;
        }
        EXPECT_EQ(rest, hex) << "message " << next;
        // Half a tick is 50 us. The stamp 2049 falls on tick 20 = 2000 us, 49 off. The bound holds
        // to the last message only if rounding errors do not add up from one delta to the next.
        EXPECT_LE(std::fabs(micros - static_cast<double>(s.microseconds)), 50.0)
            << "message " << next << " at " << micros << " us";
    }
    EXPECT_EQ(next, seen.size());
    // Meta events are collected apart from the messages, so their order is checked only among
    // themselves.
    EXPECT_EQ(metas, (std::vector<std::string>{"set_tempo", "track_name capture", "end_of_track"}));
}

}  // namespace
