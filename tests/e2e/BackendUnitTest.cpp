// The parts of the device services that need no MIDI system: the lock-free header queue and
// record ring, the MIDI rules of input, the join of output, the message lengths, the
// sounding-note book, MOM_DONE from a thread of its own, the bounded calls to a server, the
// own-port rule and the error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/jack/JackPorts.h"
#include "platform/backends/jack/JackServerCalls.h"
#include "platform/backends/jack/SpscRecordRing.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "platform/backends/linux/LinuxMidiSystems.h"
#include "platform/backends/linux/OutputCompletions.h"
#include "platform/backends/shared/InputHeaderQueue.h"
#include "platform/backends/shared/MidiMessages.h"
#include "platform/backends/shared/MidiOutputJoin.h"
#include "platform/backends/shared/MidiWireInput.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

TEST(InputHeaderQueue, GivesHeadersBackInOrderAndCanBeRefilled) {
    std::vector<MIDIHDR> headers(5);
    InputHeaderQueue queue;
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Pop(), nullptr);
    for (auto& h : headers) queue.Push(&h);
    EXPECT_FALSE(queue.Empty());
    for (auto& h : headers) EXPECT_EQ(queue.Pop(), &h);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_TRUE(queue.Empty());
    // The same headers again, interleaved with takes (the component hands each back).
    queue.Push(&headers[2]);
    queue.Push(&headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    queue.Push(&headers[2]);
    EXPECT_EQ(queue.Pop(), &headers[0]);
    EXPECT_EQ(queue.Pop(), &headers[2]);
    EXPECT_TRUE(queue.Empty());
}

// The driver thread takes headers while the main thread hands them back: every header comes
// out exactly as often as it went in, in the order it went in.
TEST(InputHeaderQueue, ProducerAndConsumerThreadsLoseNothing) {
    constexpr int kHeaders = 64;
    const int rounds = kUnderThreadSanitizer ? 2000 : 20000;
    std::vector<MIDIHDR> headers(kHeaders);
    for (int i = 0; i < kHeaders; ++i) headers[i].dwUser = static_cast<DWORD_PTR>(i);
    InputHeaderQueue queue;
    InputHeaderQueue returned;  // consumer to producer, so each header is queued once at a time
    for (auto& h : headers) returned.Push(&h);

    std::atomic<bool> done{false};
    std::vector<DWORD_PTR> order;
    order.reserve(static_cast<std::size_t>(rounds) * kHeaders);
    std::thread consumer([&] {
        while (!done.load() || !queue.Empty()) {
            if (PMidiHdr h = queue.Pop()) {
                order.push_back(h->dwUser);
                returned.Push(h);
            }
        }
    });
    long pushed = 0;
    std::vector<DWORD_PTR> pushOrder;
    pushOrder.reserve(order.capacity());
    while (pushed < static_cast<long>(rounds) * kHeaders) {
        if (PMidiHdr h = returned.Pop()) {
            pushOrder.push_back(h->dwUser);
            queue.Push(h);
            ++pushed;
        }
    }
    done.store(true);
    consumer.join();
    EXPECT_EQ(order, pushOrder);
}

// ---- input: the MIDI rules

// What the rules hand the driver callback, as text: "DATA 90 3C 40", "LONG F0 01 F7",
// "ERROR 90 40" (a damaged block), "LOST 3"; with " @<stamp>" when asked for.
struct WireRecorder {
    std::vector<std::string> seen;
    bool stamps = false;
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<WireRecorder*>(instance);
        std::string text;
        if (msg == MIM_DATA) {
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(p1),
                                           static_cast<std::uint8_t>(p1 >> 8),
                                           static_cast<std::uint8_t>(p1 >> 16)};
            text = "DATA " + Hex(bytes, midi_messages::ShortMessageLength(bytes[0]));
        } else if (msg == MIM_LONGDATA || msg == MIM_LONGERROR) {
            auto* h = reinterpret_cast<PMidiHdr>(p1);
            EXPECT_EQ(h->dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
            text = (msg == MIM_LONGDATA ? "LONG " : "ERROR ") +
                   Hex(reinterpret_cast<std::uint8_t*>(h->lpData), h->dwBytesRecorded);
        } else if (msg == kMimDataLost) {
            text = "LOST " + std::to_string(p1);
        } else {
            text = "? " + std::to_string(msg);
        }
        if (self->stamps) text += " @" + std::to_string(p2);
        self->seen.push_back(text);
    }
};

// A port's input side without a port: headers of one size queued, events fed by hand.
class WireBench {
public:
    WireBench(std::size_t headers, std::size_t size) : data_(headers, std::vector<char>(size)) {
        headers_.resize(headers);
        for (std::size_t i = 0; i < headers; ++i) {
            headers_[i].lpData = data_[i].data();
            headers_[i].dwBufferLength = static_cast<DWORD>(size);
            headers_[i].dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
            queue_.Push(&headers_[i]);
        }
        wire_.Bind({nullptr, &WireRecorder::Callback, reinterpret_cast<DWORD_PTR>(&recorder_)});
    }
    void Feed(const std::vector<Bytes>& events) {
        DWORD stamp = 0;
        for (const auto& e : events) wire_.Event(e.data(), e.size(), stamp += 10);
    }
    MidiWireInput& Wire() { return wire_; }
    WireRecorder& Recorder() { return recorder_; }

private:
    std::vector<std::vector<char>> data_;
    std::vector<MIDIHDR> headers_;
    InputHeaderQueue queue_;
    MidiWireInput wire_{queue_};
    WireRecorder recorder_;
};

struct WireCase {
    const char* name;
    std::vector<Bytes> events;
    std::vector<std::string> delivered;
    std::size_t headers = 4;
    std::size_t headerSize = 8;
};

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class MidiWireInputRules : public ::testing::TestWithParam<WireCase> {};

// After every case, ten Note Ons still arrive as ten short messages: nothing a sender did
// leaves the input deaf.
TEST_P(MidiWireInputRules, DeliverExactlyTheBytesThatCameAndStayListening) {
    const WireCase& c = GetParam();
    WireBench bench(c.headers, c.headerSize);
    bench.Feed(c.events);
    EXPECT_EQ(bench.Recorder().seen, c.delivered);
    bench.Recorder().seen.clear();
    std::vector<Bytes> notes;
    std::vector<std::string> expected;
    for (std::uint8_t k = 0; k < 10; ++k) {
        notes.push_back({0x90, static_cast<std::uint8_t>(0x3C + k), 0x40});
        expected.push_back("DATA 90 " + Hex(&notes.back()[1], 1) + " 40");
    }
    bench.Feed(notes);
    EXPECT_EQ(bench.Recorder().seen, expected);
}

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
    bench.Feed({{0xF0, 1, 2}, {3, 4, 5}, {0x91, 0x3C}, {0xF0, 9, 0xF7}});
    EXPECT_EQ(bench.Recorder().seen,
              (std::vector<std::string>{"LONG F0 01 02 03 @10", "ERROR 04 05 @10",
                                        "ERROR 91 3C @30", "LONG F0 09 F7 @40"}));
}

// A stop ends what is in progress: the header with the start of a block goes back damaged, a
// pending loss is reported, and nothing of the old block is carried into the next start.
TEST(MidiWireInput, LeftoverEndsTheBlockAndStartsAfresh) {
    WireBench bench(2, 4);
    bench.Feed({{0xF0, 1, 2}});
    auto leftover = bench.Wire().TakeLeftover();
    ASSERT_NE(leftover.partial, nullptr);
    EXPECT_EQ(Hex(reinterpret_cast<std::uint8_t*>(leftover.partial->lpData),
                  leftover.partial->dwBytesRecorded),
              "F0 01 02");
    EXPECT_EQ(leftover.dropped, 0u);
    EXPECT_FALSE(bench.Wire().HoldsHeader());
    bench.Feed({{3, 4}, {0x90, 1, 2}});
    EXPECT_EQ(bench.Recorder().seen, (std::vector<std::string>{"ERROR 03 04", "DATA 90 01 02"}));

    WireBench dropping(1, 4);
    dropping.Feed({{0xF0, 1, 2, 3, 4, 5}});
    leftover = dropping.Wire().TakeLeftover();
    EXPECT_EQ(leftover.partial, nullptr);
    EXPECT_EQ(leftover.dropped, 2u);
    WireRecorder recorder;
    MidiWireInput::Deliver(
        leftover, {nullptr, &WireRecorder::Callback, reinterpret_cast<DWORD_PTR>(&recorder)}, 7);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"LOST 2"}));
}

// ---- input: time stamps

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

// ---- output: joining the pieces of a block

struct JoinStep {
    bool block;  // midiOutLongMsg, else midiOutShortMsg
    Bytes bytes;
};

struct JoinCase {
    const char* name;
    std::size_t limit;
    std::vector<JoinStep> steps;
    std::vector<std::string> sent;  // events as they go out
    std::size_t pendingAfter = 0;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class MidiOutputJoinCases : public ::testing::TestWithParam<JoinCase> {};

TEST_P(MidiOutputJoinCases, SendTheBytesUnchangedCutOnlyWhereTheyShouldBe) {
    const JoinCase& c = GetParam();
    MidiOutputJoin join;
    std::vector<std::string> sent;
    const MidiOutputJoin::Send send = [&](const std::uint8_t* bytes, std::size_t size) {
        sent.push_back(Hex(bytes, size));
        return MMSYSERR_NOERROR;
    };
    for (const auto& step : c.steps) {
        const MMRESULT r = step.block
                               ? join.Block(step.bytes.data(), step.bytes.size(), c.limit, send)
                               : join.Short(step.bytes.data(), step.bytes.size(), send);
        EXPECT_EQ(r, MMSYSERR_NOERROR);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(join.Pending(), c.pendingAfter);
}

Bytes Counting(std::uint8_t first, std::size_t size, std::uint8_t last) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 100);
    bytes.front() = first;
    bytes.back() = last;
    return bytes;
}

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
    bool refuse = false;
    const MidiOutputJoin::Send send = [&](const std::uint8_t* bytes, std::size_t size) {
        if (refuse) return MIDIERR_NOTREADY;
        sent.push_back(Hex(bytes, size));
        return MMSYSERR_NOERROR;
    };
    const Bytes start = {0xF0, 1}, end = {2, 0xF7}, note = {0x90, 1, 2};
    ASSERT_EQ(join.Block(start.data(), 2, 64, send), MMSYSERR_NOERROR);
    refuse = true;
    EXPECT_EQ(join.Block(end.data(), 2, 64, send), MIDIERR_NOTREADY);
    EXPECT_EQ(join.Pending(), 2u);
    EXPECT_EQ(join.Short(note.data(), 3, send), MIDIERR_NOTREADY);
    refuse = false;
    EXPECT_EQ(join.Block(end.data(), 2, 64, send), MMSYSERR_NOERROR);
    EXPECT_EQ(join.Short(note.data(), 3, send), MMSYSERR_NOERROR);
    EXPECT_EQ(sent, (std::vector<std::string>{"F0 01 02 F7", "90 01 02"}));
}

// ---- the record ring from the main thread to JACK's process thread

TEST(SpscRecordRing, RefusesWhatDoesNotFitAndWrapsAround) {
    SpscRecordRing ring(64);
    EXPECT_EQ(ring.MaxRecord(), 60u);
    const Bytes big(60, 0x11), small = {1, 2, 3};
    EXPECT_TRUE(ring.Push(big.data(), 60));
    EXPECT_FALSE(ring.HasRoom(0));
    EXPECT_FALSE(ring.Push(small.data(), 3));
    Bytes out(60);
    ASSERT_EQ(ring.PeekSize(), 60u);
    ring.Pop(out.data());
    EXPECT_EQ(out, big);
    EXPECT_TRUE(ring.Drained());
    // Records now straddle the end of the buffer.
    for (int round = 0; round < 50; ++round) {
        const Bytes record = {static_cast<std::uint8_t>(round), 0x7F, 0x00, 0x55, 0x33};
        ASSERT_TRUE(ring.Push(record.data(), 5));
        ASSERT_EQ(ring.PeekSize(), 5u);
        Bytes got(5);
        ring.Pop(got.data());
        ASSERT_EQ(got, record) << "round " << round;
    }
    EXPECT_FALSE(ring.PeekSize().has_value());
    ASSERT_TRUE(ring.Push(small.data(), 3));
    ring.Discard();
    EXPECT_TRUE(ring.Drained());
}

TEST(SpscRecordRing, ConsumerThreadGetsEveryRecordWholeAndInOrder) {
    const int records = kUnderThreadSanitizer ? 20000 : 200000;
    SpscRecordRing ring(1 << 12);
    std::thread consumer([&] {
        Bytes got(256);
        for (int i = 0; i < records;) {
            auto size = ring.PeekSize();
            if (!size) {
                std::this_thread::yield();
                continue;
            }
            ring.Pop(got.data());
            ASSERT_EQ(*size, static_cast<std::uint32_t>(i % 200 + 1)) << "record " << i;
            for (std::uint32_t k = 0; k < *size; ++k)
                ASSERT_EQ(got[k], static_cast<std::uint8_t>(i + k)) << "record " << i;
            ++i;
        }
    });
    Bytes record;
    for (int i = 0; i < records; ++i) {
        record.resize(static_cast<std::size_t>(i % 200 + 1));
        for (std::size_t k = 0; k < record.size(); ++k)
            record[k] = static_cast<std::uint8_t>(i + k);
        while (!ring.Push(record.data(), static_cast<std::uint32_t>(record.size())))
            std::this_thread::yield();
    }
    consumer.join();
    EXPECT_TRUE(ring.Drained());
}

// ---- bounded calls to a server

TEST(JackServerCalls, CallsRunInOrderAndAreWaitedFor) {
    JackServerCalls calls;
    std::vector<int> order;
    calls.Post([&] { order.push_back(1); });
    EXPECT_EQ(calls.Call([&] { order.push_back(2); }, std::chrono::seconds(5)),
              JackServerCalls::Outcome::kDone);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A call held up (as by a stopped server) is waited for only so long; once it has been held
// longer than kStuck new calls are refused at once; when it returns, everything queued runs
// and calls are waited for again.
TEST(JackServerCalls, AHeldCallIsWaitedForOnlySoLong) {
    JackServerCalls calls;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.Call(
                  [released, &ran] {
                      released.wait();
                      ++ran;
                  },
                  std::chrono::milliseconds(50)),
              JackServerCalls::Outcome::kLate);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(calls.Call([&] { ++ran; }, std::chrono::milliseconds(20)),
              JackServerCalls::Outcome::kLate);
    EXPECT_FALSE(calls.Stuck());
    std::this_thread::sleep_for(JackServerCalls::kStuck + std::chrono::milliseconds(100));
    EXPECT_TRUE(calls.Stuck());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(calls.Call([&] { ran += 100; }, std::chrono::seconds(5)),
              JackServerCalls::Outcome::kRefused);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    release.set_value();
    while (calls.Stuck()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(calls.Call([&] { ++ran; }, std::chrono::seconds(5)), JackServerCalls::Outcome::kDone);
    EXPECT_EQ(ran.load(), 3) << "the refused call never ran, the late ones did";
}

// Going away while a call is stuck does not wait for ever, and the call, when it returns at
// last, touches only what it owns.
TEST(JackServerCalls, GoingAwayLeavesAStuckCallBehind) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto owned = std::make_shared<std::atomic<int>>(0);
    const auto start = std::chrono::steady_clock::now();
    {
        JackServerCalls calls;
        calls.Post([released, owned] {
            released.wait();
            owned->store(1);
        });
        calls.Post([owned] { owned->fetch_add(1); });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              JackServerCalls::kStuck + std::chrono::seconds(1));
    release.set_value();
    EXPECT_TRUE([&] {
        for (int i = 0; i < 500 && owned->load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return owned->load() == 2;
    }());
}

struct LengthCase {
    std::uint8_t status;
    unsigned length;
};

TEST(MidiMessages, ShortMessageLengthFollowsTheStatusByte) {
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
    EXPECT_EQ(on, (std::vector<std::pair<int, int>>{{0, 60}, {3, 62}}));
    notes.Clear();
    EXPECT_FALSE(notes.Any());
}

struct DoneTarget {
    std::atomic<int> calls{0};
    std::thread::id thread;
    PMidiHdr header = nullptr;
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* t = reinterpret_cast<DoneTarget*>(instance);
        if (msg != MOM_DONE) return;
        t->thread = std::this_thread::get_id();
        t->header = reinterpret_cast<PMidiHdr>(p1);
        t->calls.fetch_add(1);
    }
};

TEST(OutputCompletions, HandsBlocksBackFromAnotherThreadMarkedDone) {
    OutputCompletions done;
    DoneTarget target;
    MIDIHDR header{};
    header.dwFlags = MHDR_PREPARED | MHDR_INQUEUE;
    done.Post({&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &header});
    for (int i = 0; i < 5000 && target.calls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(target.calls.load(), 1);
    EXPECT_NE(target.thread, std::this_thread::get_id());
    EXPECT_EQ(target.header, &header);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
}

// What Withdraw returns was not and will not be handed back by the thread; together they
// account for every block exactly once.
TEST(OutputCompletions, WithdrawTakesExactlyTheBlocksNotYetHandedBack) {
    const int blocks = kUnderThreadSanitizer ? 200 : 2000;
    for (int round = 0; round < 5; ++round) {
        OutputCompletions done;
        DoneTarget target;
        std::vector<MIDIHDR> headers(blocks);
        for (auto& h : headers)
            done.Post(
                {&target, &DoneTarget::Callback, 1, reinterpret_cast<DWORD_PTR>(&target), &h});
        auto taken = done.Withdraw(&target);
        const int handedBack = target.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(target.calls.load(), handedBack) << "a block came back after Withdraw";
        EXPECT_EQ(handedBack + static_cast<int>(taken.size()), blocks);
        for (std::size_t i = 0; i < taken.size(); ++i)
            EXPECT_EQ(taken[i].header, &headers[static_cast<std::size_t>(handedBack) + i]);
    }
}

TEST(LinuxMidiSystems, ProgramPortsAreThoseOfOurClientNameAndOfOtherCopies) {
    LinuxMidiSystems systems("traqueta-4242");
    struct Case {
        const char* name;
        bool program;
    };
    const Case cases[] = {
        {"traqueta-4242:in", true},        // JACK, our client
        {"traqueta-4242-01:out", true},    // JACK renamed a second client of ours
        {"traqueta-4242:in 129:0", true},  // ALSA "client:port c:p"
        {"traqueta-42420:in", true},       // another copy of the program
        {"traqueta-7-02:out", true},       // another copy, renamed by JACK
        {"traqueta-:in", false},           // no process id
        {"traqueta-x1:in", false},
        {"traqueta-12x:in", false},
        {"traqueta2-12:in", false},
        {"xtraqueta-12:in", false},
        {"traqueta-4242", false},
        {"midiseq:out", false},
        {"Midi Through:Midi Through Port-0 14:0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(systems.IsProgramPort(c.name), c.program) << c.name;

    // A name without a process id tells only its own ports.
    LinuxMidiSystems plain("tq-probe");
    EXPECT_TRUE(plain.IsProgramPort("tq-probe:in"));
    EXPECT_TRUE(plain.IsProgramPort("tq-probe-01:in"));
    EXPECT_FALSE(plain.IsProgramPort("tq-probe2:in"));
    EXPECT_FALSE(plain.IsProgramPort("tq-other:in"));
}

TEST(LinuxErrorText, EveryResultCodeHasItsOwnWording) {
    LinuxMidiServices services;
    std::set<std::string> seen;
    std::vector<MMRESULT> codes;
    for (MMRESULT c = MMSYSERR_NOERROR; c <= MMSYSERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT c = MIDIERR_BASE; c <= MIDIERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT code : codes) {
        WCHAR in[MAXERRORLENGTH] = {};
        WCHAR out[MAXERRORLENGTH] = {};
        ASSERT_EQ(services.midiInGetErrorTextW(code, in, MAXERRORLENGTH), MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiOutGetErrorTextW(code, out, MAXERRORLENGTH), MMSYSERR_NOERROR);
        const std::string text = WideToUtf8(in, MAXERRORLENGTH);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text, WideToUtf8(out, MAXERRORLENGTH));
        EXPECT_TRUE(seen.insert(text).second) << "same text twice: " << text;
    }
    WCHAR text[MAXERRORLENGTH];
    for (MMRESULT bad : {MMRESULT{22}, MMRESULT{63}, MMRESULT{72}, MMRESULT{9999}})
        EXPECT_EQ(services.midiInGetErrorTextW(bad, text, MAXERRORLENGTH), MMSYSERR_BADERRNUM);
    // A short buffer gets the start of the text, still terminated.
    WCHAR shortText[8];
    ASSERT_EQ(services.midiOutGetErrorTextW(MMSYSERR_BADDEVICEID, shortText, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(WideToUtf8(shortText, 8),
              std::string(LinuxMidiServices::ErrorText(MMSYSERR_BADDEVICEID)).substr(0, 7));
    EXPECT_EQ(services.midiOutGetErrorTextW(MMSYSERR_ERROR, nullptr, 0), MMSYSERR_INVALPARAM);
}

}  // namespace
