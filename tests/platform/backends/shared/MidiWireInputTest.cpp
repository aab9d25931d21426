// The MIDI rules of input: what a driver's bytes become for the callback, whatever arrives.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backends/shared/InputHeaderQueue.h"
#include "platform/backends/shared/MidiMessages.h"
#include "platform/backends/shared/MidiWireInput.h"
#include "tests/support/HexText.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using Bytes = std::vector<std::uint8_t>;

// What the rules hand the driver callback, as text: "DATA 90 3C 40", "LONG F0 01 F7",
// "ERROR 90 40" (a damaged block), "LOST 3"; with " @<stamp>" when asked for.
struct WireRecorder {
    std::vector<std::string> seen;
    bool stamps = false;
    // `instance` carries the recorder's address, given at binding. What `p1` means depends on
    // `msg`: a packed short message, a header's address or a count of lost bytes.
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<WireRecorder*>(instance);
        std::string text;
        if (msg == MIM_DATA) {
            // The status is in the lowest byte: 0x403C90 unpacks to 90 3C 40.
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(p1),
                                           static_cast<std::uint8_t>(p1 >> 8),
                                           static_cast<std::uint8_t>(p1 >> 16)};
            // The status decides how many of the three bytes belong to the message, so a program
            // change reads "DATA C0 05" without a padding zero.
            text = "DATA " + HexText(bytes, midi_messages::ShortMessageLength(bytes[0]));
        } else if (msg == MIM_LONGDATA || msg == MIM_LONGERROR) {
            auto* h = reinterpret_cast<PMidiHdr>(p1);
            // A returned header must be marked done and no longer queued. Other flags, such as
            // MHDR_PREPARED, are masked out and do not matter here.
            EXPECT_EQ(h->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
            // The text is built during the call, from the recorded count and not the buffer's
            // length, so a partly filled header shows just its filled part.
            text = (msg == MIM_LONGDATA ? "LONG " : "ERROR ") +
                   HexText(reinterpret_cast<std::uint8_t*>(h->lpData), h->dwBytesRecorded);
        } else if (msg == kMimDataLost) {
            text = "LOST " + std::to_string(p1);
        } else {
            // An unexpected message is recorded too, so it makes the comparison fail instead of
            // passing unnoticed.
            text = "? " + std::to_string(msg);
        }
        if (self->stamps) text += " @" + std::to_string(p2);
        self->seen.push_back(text);
    }
};

// A port's input side without a port: headers of one size queued, events fed by hand.
class WireBench {
public:
    // With `headers` 0 the loop does not run and the queue stays empty, which is how the cases
    // without any header are made.
    WireBench(std::size_t headers, std::size_t size) : data_(headers, std::vector<char>(size)) {
        // Sized once, before addresses are taken: the queue is given pointers into this vector,
        // and growing it later would leave them dangling.
        headers_.resize(headers);
        for (std::size_t i = 0; i < headers; ++i) {
            headers_[i].lpData = data_[i].data();
            headers_[i].dwBufferLength = static_cast<DWORD>(size);
            // Set by hand to the state a header has after being prepared and added to a device, as
            // no device is there to do it.
            headers_[i].dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
            queue_.Push(&headers_[i]);
        }
        // The handle may be null because the recorder's callback ignores it. The recorder's
        // address ties a bench to its place in memory: a copy or a move would keep pointers into
        // the old object.
        wire_.Bind({nullptr, &WireRecorder::Callback, reinterpret_cast<DWORD_PTR>(&recorder_)});
    }
    void Feed(const std::vector<Bytes>& events) {
        DWORD stamp = 0;
        // Stamps are 10, 20, 30 and so on, one step per event, empty ones included. They start
        // over with each call of Feed.
        for (const auto& e : events) wire_.Event(e.data(), e.size(), stamp += 10);
    }
    MidiWireInput& Wire() { return wire_; }
    WireRecorder& Recorder() { return recorder_; }

private:
    std::vector<std::vector<char>> data_;
    // Nothing here queues a header again once it has come back, so their number limits how many
    // long or damaged pieces one bench can deliver in its whole life.
    std::vector<MIDIHDR> headers_;
    InputHeaderQueue queue_;
    // Built from `queue_`, so it must stay declared after it.
    MidiWireInput wire_{queue_};
    WireRecorder recorder_;
};

struct WireCase {
    const char* name;
    std::vector<Bytes> events;
    // The complete expected sequence: a missing, extra or reordered entry fails the case.
    std::vector<std::string> delivered;
    // A case that returns more than four headers must ask for more: the one with nine damaged
    // pieces asks for 12.
    std::size_t headers = 4;
    std::size_t headerSize = 8;
};

// GoogleTest finds this by overload and prints the case's name in place of a dump of the
// structure.
void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class MidiWireInputRules : public ::testing::TestWithParam<WireCase> {};

// After every case, ten Note Ons still arrive as ten short messages: nothing a sender did
// leaves the input deaf.
TEST_P(MidiWireInputRules, DeliverExactlyTheBytesThatCameAndStayListening) {
    const WireCase& c = GetParam();
    WireBench bench(c.headers, c.headerSize);
    bench.Feed(c.events);
    EXPECT_EQ(bench.Recorder().seen, c.delivered);
    // Without this the second comparison would also see what the case itself delivered.
    bench.Recorder().seen.clear();
    std::vector<Bytes> notes;
    std::vector<std::string> expected;
    for (std::uint8_t k = 0; k < 10; ++k) {
        // The notes run from 3C to 45. They need no header, so the check also holds for a case
        // that has used up its headers or had none.
        notes.push_back({0x90, static_cast<std::uint8_t>(0x3C + k), 0x40});
        expected.push_back("DATA 90 " + HexText(&notes.back()[1], 1) + " 40");
    }
    bench.Feed(notes);
    EXPECT_EQ(bench.Recorder().seen, expected);
}

// The optional last two values are header count and size. With two headers of four bytes, the
// first event of "RestOfABlockWithoutHeadersIsCountedOnce" has ten bytes: eight fill the headers
// and two are lost. The next events lose three and two more, and the single "LOST 7" comes when F7
// ends the block. Real-time bytes do not wait for the message around them: 90 3C FE 40 gives FE
// first, then the whole note. The names become test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiWireInputRules,
    ::testing::Values(
        WireCase{"WellFormedShortMessages",
                 {{0x90, 0x3C, 0x40},
                  {0xC0, 0x05},
                  {0xF8},
                  {0xF2, 0x7F, 0x10},
                  {0xF3, 0x33},
                  {0xF6},
                  {0xF4},
                  {0xFF}},
                 {"DATA 90 3C 40", "DATA C0 05", "DATA F8", "DATA F2 7F 10", "DATA F3 33",
                  "DATA F6", "DATA F4", "DATA FF"}},
        WireCase{"CutOffBlockEndsAtTheNextStatus",
                 {{0xF0, 0x7D, 0x01, 0x02}, {0x90, 0x3C, 0x40}},
                 {"ERROR F0 7D 01 02", "DATA 90 3C 40"}},
        WireCase{
            "EmptyEventAfterF0", {{0xF0}, {}, {0x80, 0x3C, 0x00}}, {"ERROR F0", "DATA 80 3C 00"}},
        WireCase{"NewBlockCutsThePendingOne",
                 {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}},
                 {"ERROR F0 01", "LONG F0 02 F7"}},
        WireCase{"BlockOverSeveralEvents",
                 {{0xF0, 0x01, 0x02}, {0x03, 0x04}, {}, {0x05, 0xF7}},
                 {"LONG F0 01 02 03 04 05 F7"}},
        WireCase{"RealTimeInsideABlockIsItsOwnMessage",
                 {{0xF0, 0x01, 0xF8, 0x02}, {0xFE}, {0x03, 0xF7}},
                 {"DATA F8", "DATA FE", "LONG F0 01 02 03 F7"}},
        WireCase{"StatusInsideABlockEventCutsIt",
                 {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}},
                 {"ERROR F0 01 02", "DATA 90 3C 40"}},
        WireCase{"MessageAfterTheF7OfTheSameEvent",
                 {{0xF0, 0x01, 0xF7, 0xB0, 0x07, 0x64}},
                 {"LONG F0 01 F7", "DATA B0 07 64"}},
        WireCase{
            "BytesThatFormNoMessageAreDamaged",
            {{0x90, 0x40},
             {0x40},
             {0x3C, 0x00},
             {0xC0},
             {0xF7},
             {0x90, 0x3C, 0x40, 0x41},
             {0xF4, 0x01, 0x02},
             {0xF8, 0x01},
             {0x90, 0xF8, 0x40}},
            {"ERROR 90 40", "ERROR 40", "ERROR 3C 00", "ERROR C0", "ERROR F7", "DATA 90 3C 40",
             "ERROR 41", "DATA F4", "ERROR 01 02", "DATA F8", "ERROR 01", "DATA F8", "ERROR 90 40"},
            12},
        WireCase{
            "EachCompleteMessageOfAnEventIsItsOwn",
            {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00},
             {0xC0, 0x05, 0xF8, 0xB0, 0x07, 0x64, 0xF6},
             {0x90, 0x3C, 0xFE, 0x40},
             {0x91, 0x3C, 0x40, 0xF0, 0x01, 0xF7, 0x81, 0x3C, 0x00}},
            {"DATA 90 3C 40", "DATA 80 3C 00", "DATA C0 05", "DATA F8", "DATA B0 07 64", "DATA F6",
             "DATA FE", "DATA 90 3C 40", "DATA 91 3C 40", "LONG F0 01 F7", "DATA 81 3C 00"}},
        WireCase{"OnlyTheRunsBetweenMessagesAreDamaged",
                 {{0x3C, 0x90, 0x3C, 0x40, 0x80, 0x3C, 0x91, 0x3C, 0x40, 0x41, 0x42},
                  {0x90, 0x3C, 0xF0, 0x01, 0xF7, 0x3C}},
                 {"ERROR 3C", "DATA 90 3C 40", "ERROR 80 3C", "DATA 91 3C 40", "ERROR 41 42",
                  "ERROR 90 3C", "LONG F0 01 F7", "ERROR 3C"},
                 8},
        WireCase{"BlockAcrossHeaders",
                 {Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7}},
                 {"LONG F0 01 02 03 04 05 06 07", "LONG 08 09 0A 0B 0C 0D F7"}},
        WireCase{"DamagedEventAcrossHeaders",
                 {Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                 {"ERROR 01 02 03 04 05 06 07 08", "ERROR 09 0A"}},
        WireCase{"RestOfABlockWithoutHeadersIsCountedOnce",
                 {Bytes{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, Bytes{10, 11, 12}, Bytes{13, 0xF7}},
                 {"LONG F0 01 02 03", "LONG 04 05 06 07", "LOST 7"},
                 2,
                 4},
        WireCase{"NoHeaderAtAll",
                 {{0xF0, 0x01, 0xF7},
                  {0x90, 0x40},
                  {0xF0, 0x01},
                  {0xF8},
                  {0x90, 0x3C, 0x00},
                  {0x3C, 0x90, 0x3C, 0x40, 0x41, 0x42}},
                 {"LOST 3", "LOST 2", "DATA F8", "LOST 2", "DATA 90 3C 00", "LOST 1",
                  "DATA 90 3C 40", "LOST 2"},
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MidiWireInput, HeadersOfOneBlockCarryItsFirstTimeStamp) {
    WireBench bench(4, 4);
    bench.Recorder().stamps = true;
    // Byte 03 arrives at 20 but fills the first header, and 04 05 go into a second; both keep
    // stamp 10. The 91 at 30 cuts the block, and being incomplete itself takes a third header. The
    // last block uses the fourth.
    bench.Feed({{0xF0, 1, 2}, {3, 4, 5}, {0x91, 0x3C}, {0xF0, 9, 0xF7}});
    EXPECT_EQ(bench.Recorder().seen,
              (std::vector<std::string>{"LONG F0 01 02 03 @10", "ERROR 04 05 @10",
                                        "ERROR 91 3C @30", "LONG F0 09 F7 @40"}));
}

// A stop ends what is in progress: the header with the start of a block goes back damaged, a
// pending loss is reported, and nothing of the old block is carried into the next start.
TEST(MidiWireInput, LeftoverEndsTheBlockAndStartsAfresh) {
    // One header for the start of the block, one for the damaged bytes fed after the stop.
    WireBench bench(2, 4);
    bench.Feed({{0xF0, 1, 2}});
    auto leftover = bench.Wire().TakeLeftover();
    // An assertion, because the next lines read through the pointer. The header still belongs to
    // the bench, which must outlive its use.
    ASSERT_NE(leftover.partial, nullptr);
    EXPECT_EQ(HexText(reinterpret_cast<std::uint8_t*>(leftover.partial->lpData),
                      leftover.partial->dwBytesRecorded),
              "F0 01 02");
    EXPECT_EQ(leftover.dropped, 0u);
    EXPECT_FALSE(bench.Wire().HoldsHeader());
    // Had the block stayed open, 03 04 would have continued it; now they are bytes without a
    // status.
    bench.Feed({{3, 4}, {0x90, 1, 2}});
    // Just these two entries: taking the leftover did not call back by itself.
    EXPECT_EQ(bench.Recorder().seen, (std::vector<std::string>{"ERROR 03 04", "DATA 90 01 02"}));

    WireBench dropping(1, 4);
    // F0 01 02 03 fill the only header, which goes back at once, so no partial one remains; 04 and
    // 05 are the two dropped bytes.
    dropping.Feed({{0xF0, 1, 2, 3, 4, 5}});
    leftover = dropping.Wire().TakeLeftover();
    EXPECT_EQ(leftover.partial, nullptr);
    EXPECT_EQ(leftover.dropped, 2u);
    // A recorder of its own, so that the full header already delivered to the bench's recorder
    // does not appear in the comparison.
    WireRecorder recorder;
    MidiWireInput::Deliver(
        leftover, {nullptr, &WireRecorder::Callback, reinterpret_cast<DWORD_PTR>(&recorder)}, 7);
    // With no partial header there is no "ERROR" entry, only the loss. The stamp 7 is not checked,
    // as this recorder leaves stamps off.
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"LOST 2"}));
}

}  // namespace
