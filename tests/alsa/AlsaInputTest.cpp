// The ALSA input on a real sequencer: bytes written into the virmidi raw device hw:0,0, as a
// MIDI cable would bring them, read through the device services from the sequencer port
// "VirMIDI 0-0". The sequencer parses the raw bytes itself; what each bad input becomes is
// printed, and the promises are checked: the input never goes deaf, no byte is made up, every
// loss is reported; bursts and a flood at the wire's rate arrive whole; each message carries
// the time the sequencer stamped on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/DeviceMatch.h"
#include "midi/DeviceNames.h"
#include "platform/WideText.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "platform/backends/shared/MidiMessages.h"
#include "tests/alsa/AlsaHarness.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/support/HexText.h"
#include "tests/support/MidiServicesConformance.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Hex(const Bytes& bytes, std::size_t limit = 10) {
    return traqueta::test::HexText(bytes, limit);
}

Bytes ShortBytes(DWORD_PTR message) {
    Bytes bytes = {static_cast<std::uint8_t>(message), static_cast<std::uint8_t>(message >> 8),
                   static_cast<std::uint8_t>(message >> 16)};
    bytes.resize(midi_messages::ShortMessageLength(bytes[0]));
    return bytes;
}

// What the callback was given, in order: short messages, blocks (whole or damaged), losses.
struct Delivered {
    enum Kind { kShort, kBlock, kDamaged, kLost } kind;
    Bytes bytes;         // the message, or the header's bytes
    DWORD_PTR lost = 0;  // bytes reported lost
    DWORD stamp = 0;
};

class AlsaInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cable_.Ok());
        const int id = InputWith(services_, VirmidiCable::PortMark(0));
        ASSERT_GE(id, 0);
        ASSERT_EQ(services_.midiInOpen(&h_, static_cast<UINT>(id), ContractRecorder::Callback(),
                                       rec_->Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (h_ == nullptr) return;
        EXPECT_EQ(services_.midiInReset(h_), MMSYSERR_NOERROR);
        EXPECT_EQ(services_.midiInClose(h_), MMSYSERR_NOERROR);
    }
    void Queue(std::size_t count, std::size_t size = 4096) {
        for (std::size_t i = 0; i < count; ++i) {
            headers_.push_back(std::make_unique<DriverHeader>(size));
            ASSERT_EQ(services_.midiInPrepareHeader(h_, &headers_.back()->hdr, sizeof(MIDIHDR)),
                      0u);
            ASSERT_EQ(services_.midiInAddBuffer(h_, &headers_.back()->hdr, sizeof(MIDIHDR)), 0u);
        }
    }
    std::vector<Delivered> Got() const {
        std::vector<Delivered> got;
        for (const auto& e : rec_->All()) {
            const auto* header = reinterpret_cast<const MIDIHDR*>(e.p1);
            switch (e.msg) {
                case MIM_DATA:
                    got.push_back(
                        {Delivered::kShort, ShortBytes(e.p1), 0, static_cast<DWORD>(e.p2)});
                    break;
                case MIM_LONGDATA:
                case MIM_LONGERROR: {
                    const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
                    got.push_back({e.msg == MIM_LONGDATA ? Delivered::kBlock : Delivered::kDamaged,
                                   Bytes(data, data + header->dwBytesRecorded), 0,
                                   static_cast<DWORD>(e.p2)});
                    break;
                }
                case kMimDataLost:
                    got.push_back({Delivered::kLost, {}, e.p1, static_cast<DWORD>(e.p2)});
                    break;
                default:
                    break;
            }
        }
        return got;
    }
    std::size_t Shorts() const { return rec_->Of(MIM_DATA).size(); }
    // A marker note after what went before, and waits for it.
    bool Drain(std::chrono::milliseconds timeout = 20s) {
        const std::size_t before = Markers();
        // Written again now and then: a reader that fell behind (as under a sanitizer) may
        // have had the marker dropped with the events before it.
        const auto deadline = Clock::now() + timeout;
        do {
            cable_.Write({0x9F, 0x7F, 0x7F});
            if (WaitUntil([&] { return Markers() > before; }, 2s)) return true;
        } while (Clock::now() < deadline);
        return false;
    }
    std::size_t Markers() const {
        std::size_t n = 0;
        for (const auto& e : rec_->Of(MIM_DATA)) n += e.p1 == 0x7F7F9F;
        return n;
    }

    std::unique_ptr<ContractRecorder> rec_ = std::make_unique<ContractRecorder>();
    std::vector<std::unique_ptr<DriverHeader>> headers_;
    VirmidiCable cable_{0};
    LinuxMidiServices services_;
    HMIDIIN h_ = nullptr;
};

std::string Describe(const std::vector<Delivered>& got) {
    std::string text;
    for (const auto& d : got) {
        if (!text.empty()) text += " | ";
        switch (d.kind) {
            case Delivered::kShort:
                text += Hex(d.bytes);
                break;
            case Delivered::kBlock:
                text += "block " + Hex(d.bytes);
                break;
            case Delivered::kDamaged:
                text += "damaged " + Hex(d.bytes);
                break;
            case Delivered::kLost:
                text += "lost " + std::to_string(d.lost);
                break;
        }
    }
    return text.empty() ? "(nothing)" : text;
}

// Each bad input, then ten Note Ons: what arrives is exactly what the sequencer made of the
// bytes (the table's expectation, measured here), the ten notes all arrive, no byte is made
// up, and a loss is reported in bytes.
TEST_F(AlsaInput, BadInputFromTheWireNeverMakesTheInputDeafNorInventsABytes) {
    Bytes megabyte = SysexBlock(1 << 20);
    Bytes longCut = SysexBlock(1000);
    longCut.back() = 0x90;
    longCut.insert(longCut.end(), {0x3C, 0x40});
    struct Case {
        const char* name;
        Bytes sent;
        std::string expected;  // Describe() of what arrives before the ten notes
    } cases[] = {
        // The sequencer's parser hands a block on in chunks of 256 bytes and drops the chunk it
        // holds when a status byte cuts the block, before any client sees it: nothing for us to
        // count. What it did hand on comes back damaged.
        {"cut-off sysex", {0xF0, 0x01, 0x02, 0x03, 0x90, 0x3C, 0x40}, "90 3C 40"},
        {"long cut-off sysex", longCut,
         "damaged " + Hex(Bytes(longCut.begin(), longCut.begin() + 768)) + " | 90 3C 40"},
        {"running status",
         {0x90, 0x3C, 0x40, 0x3D, 0x41, 0x3E, 0x00},
         "90 3C 40 | 90 3D 41 | 90 3E 00"},
        // The sequencer's own parser drops data bytes with no status before any client sees
        // them: there is nothing for us to count.
        {"statusless bytes", {0xF6, 0x3C, 0x40, 0x3D}, "F6"},
        {"real time inside sysex",
         {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0x03, 0xF7},
         "F8 | FE | block F0 01 02 03 F7"},
        {"sysex end with no start", {0xF7, 0x90, 0x3C, 0x40}, "90 3C 40"},
        {"1 MB sysex, four headers", megabyte,
         "block " + Hex(Bytes(megabyte.begin(), megabyte.begin() + 4096)) + " | block " +
             Hex(Bytes(megabyte.begin() + 4096, megabyte.begin() + 8192)) + " | block " +
             Hex(Bytes(megabyte.begin() + 8192, megabyte.begin() + 12288)) + " | block " +
             Hex(Bytes(megabyte.begin() + 12288, megabyte.begin() + 16384)) + " | lost " +
             std::to_string((1 << 20) - 16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device of its own for each case, with a fresh record and fresh headers.
        ASSERT_EQ(services_.midiInReset(h_), MMSYSERR_NOERROR);
        ASSERT_EQ(services_.midiInClose(h_), MMSYSERR_NOERROR);
        rec_ = std::make_unique<ContractRecorder>();
        headers_.clear();
        SetUp();
        Queue(4);
        ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
        ASSERT_TRUE(cable_.Write(c.sent));
        for (std::uint8_t k = 0; k < 10; ++k) ASSERT_TRUE(cable_.Write({0x90, k, 0x40}));
        ASSERT_TRUE(Drain());
        std::vector<Delivered> got = Got();
        ASSERT_GE(got.size(), 11u);
        got.pop_back();  // the marker
        std::vector<Delivered> before(got.begin(), got.end() - 10);
        std::cout << "  " << c.name << ": sent " << Hex(c.sent) << " -> " << Describe(before)
                  << "\n";
        // Every byte shown was sent: each message or block is a subsequence of what was sent
        // (real-time bytes leave a block where they stood), or one of the ten notes.
        const auto sent = [&](const Delivered& d) {
            if (d.kind == Delivered::kShort && d.bytes.size() == 3 && d.bytes[0] == 0x90 &&
                d.bytes[1] < 10 && d.bytes[2] == 0x40)
                return true;
            std::size_t at = 0;
            for (const std::uint8_t b : d.bytes) {
                while (at < c.sent.size() && c.sent[at] != b) ++at;
                if (at++ == c.sent.size()) return false;
            }
            return true;
        };
        for (const auto& d : got) EXPECT_TRUE(sent(d)) << "bytes nobody sent: " << Hex(d.bytes);
        // A reader held up (many times slower under ThreadSanitizer; on a loaded machine, now
        // and then, the megabyte's 4,096 events outrun it) makes the sequencer drop events for
        // it: a loss of unknown size, notes after the case among them. Then only the promises
        // are checked: every byte shown was sent, the loss is reported, and the marker written
        // after it all arrived (the input still listens).
        const bool dropped = std::any_of(got.begin(), got.end(), [](const Delivered& d) {
            return d.kind == Delivered::kLost && d.lost == 0;
        });
        if (dropped) {
            std::cout << "    (the sequencer dropped events for the reader: promises only)\n";
            continue;
        }
        EXPECT_EQ(Describe(before), c.expected);
        for (std::uint8_t k = 0; k < 10; ++k)
            EXPECT_EQ(got[got.size() - 10 + k].bytes, (Bytes{0x90, k, 0x40})) << "note " << int{k};
    }
}

// Ten thousand Note Ons written at once: every one arrives, in order, or the loss is reported.
// The sequencer hands them over at memory speed, far beyond a cable's rate.
TEST_F(AlsaInput, ABurstOfTenThousandArrivesInOrderOrTheLossIsReported) {
    constexpr int kCount = 10'000;
    Bytes burst;
    for (int i = 0; i < kCount; ++i)
        burst.insert(burst.end(), {0x90, static_cast<std::uint8_t>(i % 128),
                                   static_cast<std::uint8_t>(1 + i / 128 % 126)});
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    const auto start = Clock::now();
    ASSERT_TRUE(cable_.Write(burst));
    ASSERT_TRUE(Drain());
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const auto got = Got();
    std::size_t shorts = 0, losses = 0;
    for (const auto& d : got) {
        if (d.kind == Delivered::kLost) ++losses;
        if (d.kind == Delivered::kShort && d.bytes != Bytes{0x9F, 0x7F, 0x7F}) ++shorts;
    }
    std::cout << "  burst of " << kCount << ": " << shorts << " arrived, " << losses
              << " losses reported, in " << ms.count() << " ms\n";
    if (shorts < kCount) {
        EXPECT_GT(losses, 0u) << kCount - shorts << " lost without a word";
    } else {
        EXPECT_EQ(losses, 0u);
    }
    // Those that arrived are the burst's own messages, in its order.
    std::size_t next = 0;
    for (const auto& d : got) {
        if (d.kind != Delivered::kShort || d.bytes == Bytes{0x9F, 0x7F, 0x7F}) continue;
        while (next < kCount &&
               Bytes(burst.begin() + 3 * next, burst.begin() + 3 * next + 3) != d.bytes)
            ++next;
        ASSERT_LT(next, kCount) << "out of order or never sent: " << Hex(d.bytes);
        ++next;
    }
}

// A 20,000-byte block arrives in the sequencer's chunks and is laid into 4,096-byte buffers
// byte for byte, round after round (the chunks and the buffers do not line up).
TEST_F(AlsaInput, ABlockArrivesByteExactAcrossBuffers) {
    Bytes block;
    block.push_back(0xF0);
    for (std::size_t i = 1; i < 19'999; ++i) block.push_back(static_cast<std::uint8_t>(i % 0x7F));
    block.push_back(0xF7);
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = Got().size();
        ASSERT_NO_FATAL_FAILURE(Queue(5));
        ASSERT_TRUE(cable_.Write(block));
        ASSERT_TRUE(Drain());
        Bytes joined;
        const auto got = Got();
        for (std::size_t i = from; i < got.size(); ++i) {
            const Delivered& d = got[i];
            if (d.kind == Delivered::kBlock)
                joined.insert(joined.end(), d.bytes.begin(), d.bytes.end());
            else if (d.kind != Delivered::kShort)
                ADD_FAILURE() << Describe({d});
        }
        ASSERT_EQ(joined.size(), block.size());
        std::size_t at = 0;
        while (at < block.size() && joined[at] == block[at]) ++at;
        EXPECT_EQ(at, block.size()) << "first difference at byte " << at;
    }
}

// A block coming in at cable 0 while another goes out to cable 1, as LINK does: both byte for
// byte, round after round.
TEST_F(AlsaInput, ABlockInAndABlockOutAtOnceAreBothByteExact) {
    VirmidiCable far(1);
    ASSERT_TRUE(far.Ok());
    const int id = OutputWith(services_, VirmidiCable::PortMark(1));
    ASSERT_GE(id, 0);
    HMIDIOUT out = nullptr;
    ContractRecorder done;
    ASSERT_EQ(services_.midiOutOpen(&out, static_cast<UINT>(id), ContractRecorder::Callback(),
                                    done.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Bytes block;
    block.push_back(0xF0);
    for (std::size_t i = 1; i < 19'999; ++i) block.push_back(static_cast<std::uint8_t>(i % 0x7F));
    block.push_back(0xF7);
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    int bad = 0;
    std::vector<std::unique_ptr<DriverHeader>> pieces;  // kept until every MOM_DONE came
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::size_t from = Got().size();
        ASSERT_NO_FATAL_FAILURE(Queue(5));
        far.Take();
        std::thread writer([&] { cable_.Write(block); });
        for (std::size_t at = 0; at < block.size(); at += 4096) {
            const std::size_t size = std::min<std::size_t>(4096, block.size() - at);
            pieces.push_back(std::make_unique<DriverHeader>(size));
            std::memcpy(pieces.back()->data.data(), block.data() + at, size);
            ASSERT_EQ(services_.midiOutPrepareHeader(out, &pieces.back()->hdr, sizeof(MIDIHDR)),
                      0u);
            ASSERT_EQ(services_.midiOutLongMsg(out, &pieces.back()->hdr, sizeof(MIDIHDR)), 0u);
            std::this_thread::sleep_for(1ms);
        }
        writer.join();
        ASSERT_TRUE(Drain());
        WaitUntil([&] { return far.Received() >= block.size(); });
        const Bytes sent = far.Take();
        Bytes joined;
        const auto got = Got();
        for (std::size_t i = from; i < got.size(); ++i)
            if (got[i].kind == Delivered::kBlock)
                joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
        const bool inOk = joined == block, outOk = sent == block;
        EXPECT_TRUE(inOk) << "in: " << joined.size() << " bytes";
        EXPECT_TRUE(outOk) << "out: " << sent.size() << " bytes";
        bad += !(inOk && outOk);
    }
    std::cout << "  20 rounds, " << bad << " with a difference\n";
    EXPECT_TRUE(WaitUntil([&] { return done.Of(MOM_DONE).size() == pieces.size(); }));
    EXPECT_EQ(services_.midiOutClose(out), MMSYSERR_NOERROR);
}

// A reader held up far longer than the sequencer can hold events for it (its pool is 2,000):
// the sequencer drops events and says only that it did. The loss is reported as one of unknown
// size, what arrives stays in the order sent, the input goes on listening, and nothing is
// printed by any library.
TEST_F(AlsaInput, EventsTheSequencerDropsAreReportedAndNothingIsPrinted) {
    constexpr int kCount = 10'000;
    Bytes burst;  // message i carries i in its data bytes
    for (int i = 0; i < kCount; ++i)
        burst.insert(burst.end(), {0x90, static_cast<std::uint8_t>(i >> 7 & 0x7F),
                                   static_cast<std::uint8_t>(i & 0x7F)});
    // 2 ms a message while the burst is written: the sequencer holds 2,000 events, so it drops
    // unless the writing took over 4 s (it takes milliseconds). Quick again after, to catch up.
    rec_->SetSpin(2ms);
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    std::fflush(nullptr);
    const std::string path = "/tmp/tq-alsa-printed";
    const int saved = dup(STDERR_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    close(file);
    const bool written = cable_.Write(burst);
    rec_->SetSpin(0us);
    // A marker sent now would be dropped with the rest: first the slow reader catches up.
    for (std::size_t seen = 0; seen != rec_->Count();) {
        seen = rec_->Count();
        std::this_thread::sleep_for(1s);
    }
    const bool drained = Drain();
    std::fflush(nullptr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    ASSERT_TRUE(written);
    ASSERT_TRUE(drained) << "the input went deaf";
    std::string printed;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        for (int c; (c = std::fgetc(f)) != EOF;) printed += static_cast<char>(c);
        std::fclose(f);
    }
    EXPECT_EQ(printed, "");
    const std::size_t arrived = Shorts() - 1;
    const std::size_t losses = rec_->Of(kMimDataLost).size();
    std::cout << "  burst of " << kCount << " into a slow reader: " << arrived << " arrived, "
              << losses << " losses reported\n";
    EXPECT_LT(arrived, static_cast<std::size_t>(kCount)) << "nothing was dropped: no test";
    EXPECT_GT(losses, 0u);
    for (const auto& loss : rec_->Of(kMimDataLost)) EXPECT_EQ(loss.p1, 0u) << "a size was made up";
    long previous = -1;
    for (const auto& e : rec_->Of(MIM_DATA)) {
        if (e.p1 == 0x7F7F9F) continue;  // a marker
        const long index = static_cast<long>((e.p1 >> 8 & 0x7F) << 7 | (e.p1 >> 16 & 0x7F));
        ASSERT_GT(index, previous) << "out of order";
        previous = index;
    }
    rec_->SetSpin(0us);
    for (std::uint8_t k = 0; k < 10; ++k) ASSERT_TRUE(cable_.Write({0x90, k, 0x41}));
    ASSERT_TRUE(Drain());
    const auto data = rec_->Of(MIM_DATA);
    for (std::uint8_t k = 0; k < 10; ++k)
        EXPECT_EQ(data[data.size() - 11 + k].p1, 0x410090u | k << 8u) << int{k};
}

// A flood at the wire's rate (1,042 messages a second, 10,000 of them): every one arrives, in
// order, with rising time stamps.
TEST_F(AlsaInput, AFloodAtTheWireRateArrivesWhole) {
    constexpr int kCount = 10'000;
    constexpr int kRate = 1042;
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    const auto start = Clock::now();
    int sent = 0;
    while (sent < kCount) {
        const auto due = static_cast<int>(std::min<long long>(
            kCount,
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() *
                    kRate / 1'000'000 +
                1));
        Bytes batch;
        for (; sent < due; ++sent)
            batch.insert(batch.end(), {0x90, static_cast<std::uint8_t>(sent % 128), 0x40});
        if (!batch.empty()) {
            ASSERT_TRUE(cable_.Write(batch));
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(Drain());
    const auto data = rec_->Of(MIM_DATA);
    ASSERT_EQ(data.size(), kCount + 1u);
    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(data[i].p1, 0x400090u | (i % 128) << 8) << i;
        if (i > 0) {
            ASSERT_GE(data[i].p2, data[i - 1].p2) << i;
        }
    }
    EXPECT_TRUE(rec_->Of(kMimDataLost).empty());
    std::cout << "  flood of " << kCount << " at " << kRate << "/s: all arrived; last stamp "
              << data[kCount - 1].p2 << " ms\n";
}

// A reader held up (a slow callback) does not shift the time stamps: each message carries the
// time the sequencer stamped on it, so the gaps between stamps are the gaps between sends.
TEST_F(AlsaInput, TimeStampsAreTheSequencersNotTheMomentOfReading) {
    rec_->SetSpin(40ms);
    // The stamps count from a moment inside midiInStart (the queue's clock is read there, which
    // a busy machine may stretch over milliseconds): each bound is taken from the side of the
    // start that makes it loosest.
    const auto calling = Clock::now();
    ASSERT_EQ(services_.midiInStart(h_), MMSYSERR_NOERROR);
    const auto started = Clock::now();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> sentAt;  // write began, ended
    for (std::uint8_t k = 0; k < 8; ++k) {
        std::this_thread::sleep_for(15ms);
        const auto began = Clock::now();
        ASSERT_TRUE(cable_.Write({0x90, k, 0x40}));
        sentAt.emplace_back(began, Clock::now());
    }
    ASSERT_TRUE(WaitUntil([&] { return Shorts() == 8; }));
    const auto data = rec_->Of(MIM_DATA);
    for (std::size_t i = 0; i < data.size(); ++i) {
        using std::chrono::duration_cast;
        using Ms = std::chrono::milliseconds;
        const auto began = duration_cast<Ms>(sentAt[i].first - started).count();
        const auto ended = duration_cast<Ms>(sentAt[i].second - calling).count();
        std::cout << "  message " << i << ": written from " << began << " to " << ended
                  << " ms, stamped " << data[i].p2 << " ms (the start took "
                  << duration_cast<std::chrono::microseconds>(started - calling).count()
                  << " us)\n";
        // The sequencer stamps the bytes while the write runs (give or take a millisecond's
        // rounding and a tick of the queue's clock); the reader saw it up to 40 ms later.
        EXPECT_GE(static_cast<long long>(data[i].p2), began - 2) << i;
        EXPECT_LE(static_cast<long long>(data[i].p2), ended + 2) << i;
    }
}

// The output on a real sequencer: a song of short messages with a 20,000-byte system-exclusive
// message in the middle, sent in 4,096-byte blocks as LINK forwards it, leaves the raw device of
// the virmidi port it was sent to byte for byte.
TEST_F(AlsaInput, OutputReachesTheCableByteExact) {
    VirmidiCable far(1);
    ASSERT_TRUE(far.Ok());
    const int id = OutputWith(services_, VirmidiCable::PortMark(1));
    ASSERT_GE(id, 0);
    HMIDIOUT out = nullptr;
    ContractRecorder done;
    ASSERT_EQ(services_.midiOutOpen(&out, static_cast<UINT>(id), ContractRecorder::Callback(),
                                    done.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    Bytes expected;
    auto note = [&](std::uint8_t key) {
        ASSERT_EQ(services_.midiOutShortMsg(out, 0x400090u | key << 8u), MMSYSERR_NOERROR);
        expected.insert(expected.end(), {0x90, key, 0x40});
    };
    for (std::uint8_t k = 0; k < 20; ++k) note(k);
    const Bytes block = SysexBlock(20'000);
    std::vector<std::unique_ptr<DriverHeader>> pieces;
    for (std::size_t at = 0; at < block.size(); at += 4096) {
        const std::size_t size = std::min<std::size_t>(4096, block.size() - at);
        pieces.push_back(std::make_unique<DriverHeader>(size));
        std::memcpy(pieces.back()->data.data(), block.data() + at, size);
        ASSERT_EQ(services_.midiOutPrepareHeader(out, &pieces.back()->hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(services_.midiOutLongMsg(out, &pieces.back()->hdr, sizeof(MIDIHDR)), 0u);
    }
    expected.insert(expected.end(), block.begin(), block.end());
    for (std::uint8_t k = 20; k < 40; ++k) note(k);
    WaitUntil([&] { return WithoutRunningStatus(far.Take(false)).size() >= expected.size(); });
    std::this_thread::sleep_for(50ms);
    const Bytes got = WithoutRunningStatus(far.Take());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first bytes: " << Hex(got, 24);
    ASSERT_TRUE(WaitUntil([&] { return done.Of(MOM_DONE).size() == pieces.size(); }));
    EXPECT_EQ(services_.midiOutReset(out), MMSYSERR_NOERROR);
    EXPECT_EQ(services_.midiOutClose(out), MMSYSERR_NOERROR);
}

// Every port listed has a name that fits the record (31 characters) and differs from all the
// others; the virmidi ports keep their client:port numbers.
TEST_F(AlsaInput, PortNamesFitTheRecordAndTellPortsApart) {
    for (const bool input : {true, false}) {
        const UINT n = input ? services_.midiInGetNumDevs() : services_.midiOutGetNumDevs();
        std::set<std::string> names;
        for (UINT i = 0; i < n; ++i) {
            const std::string name = input ? InputName(services_, i) : OutputName(services_, i);
            std::cout << "  " << (input ? "input " : "output ") << i << ": " << name << "\n";
            EXPECT_TRUE(names.insert(name).second) << "two devices named " << name;
        }
        for (int device = 0; device < 4; ++device) {
            const std::string numbers = " " + std::to_string(16 + device) + ":0";
            const int id = input ? InputWith(services_, numbers) : OutputWith(services_, numbers);
            ASSERT_GE(id, 0) << numbers;
            const std::string name = input ? InputName(services_, static_cast<UINT>(id))
                                           : OutputName(services_, static_cast<UINT>(id));
            EXPECT_EQ(name.substr(name.size() - numbers.size()), numbers);
            EXPECT_NE(name.find("VirMIDI 0-" + std::to_string(device)), std::string::npos);
        }
    }
}

// Names longer than the record's 31 characters: the virmidi ports ("Virtual Raw MIDI 0-1:VirMIDI
// 0-1 17:0", 37 characters) and a program's port with a long client name are listed whole, and
// the command line finds each by its whole name, by the record's cut name and by a part of the
// name the record cut away.
TEST_F(AlsaInput, LongPortNamesAreListedWholeAndFoundByAnyPart) {
    SequencerPeer peer("tq-a-program-whose-client-name-is-long");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(peer.CreatePorts());
    ScopedMidiServices use(services_);
    const PresentDevices inputs = InputDevicesNow();
    for (const DeviceEntry& e : inputs.entries)
        std::cout << "  " << e.fullName << "  (record: " << e.name << ")\n";
    const std::vector<cli::DeviceNameSet> sets = cli::NameSetsOf(inputs);

    const std::string virmidi = "Virtual Raw MIDI 0-1:VirMIDI 0-1 17:0";
    for (const std::string& whole : {virmidi, peer.OutName()}) {
        SCOPED_TRACE(whole);
        auto it = std::find_if(inputs.entries.begin(), inputs.entries.end(),
                               [&](const DeviceEntry& e) { return e.fullName == whole; });
        ASSERT_NE(it, inputs.entries.end()) << "not listed whole";
        const std::size_t index = static_cast<std::size_t>(it - inputs.entries.begin());
        EXPECT_GT(whole.size(), 31u);
        EXPECT_NE(it->name, whole);       // the record holds a cut name
        EXPECT_LE(it->name.size(), 33u);  // 30 characters and a three-byte ellipsis
        const std::string cutAway = whole.substr(10, 10);  // mostly what the record leaves out
        ASSERT_EQ(it->name.find(cutAway), std::string::npos);
        for (const std::string& query : {whole, it->name, cutAway}) {
            const cli::DeviceMatch m = cli::MatchDevice(sets, query);
            EXPECT_EQ(m.result, cli::DeviceMatch::Result::kFound) << query;
            EXPECT_EQ(m.index, index) << query;
        }
    }
}

}  // namespace

namespace traqueta::test {
// Only the recorder and the headers of the contract's suites are used here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MidiServicesContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MidiServicesRefusals);
}  // namespace traqueta::test
