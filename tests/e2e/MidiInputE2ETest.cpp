// TMidiInput on the Linux device services, fed by real JACK clients: a stock sequencer, a block of
// 20,000 bytes and a paced burst of 100,000 messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "midi/MidiIn.h"
#include "platform/HiddenWindow.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class MidiInputE2E : public JackSuite {
protected:
    void SetUp() override {
        JackSuite::SetUp();
        if (HasFatalFailure()) return;
        services_ = std::make_unique<LinuxMidiServices>();
        use_ = std::make_unique<ScopedMidiServices>(*services_);
        input_ = std::make_unique<TMidiInput>(nullptr);
    }
    void TearDown() override {
        input_.reset();
        ProcessMessages();
        use_.reset();
        services_.reset();
    }

    std::unique_ptr<LinuxMidiServices> services_;
    std::unique_ptr<ScopedMidiServices> use_;
    std::unique_ptr<TMidiInput> input_;
};

TEST_F(MidiInputE2E, SequencerNotesArriveInOrderWithRisingTimeStamps) {
    // A 0.1 s loop: C4 on at 0 for 1,200 frames, E4 on at 2,400 for 1,200 frames.
    ChildProcess seq({"jack_midiseq", "tq-seq", "4800", "0", "60", "1200", "2400", "64", "1200"});
    ASSERT_TRUE(WaitForJackPort("tq-seq:out"));
    input_->DeviceCount();
    input_->SetProductName("tq-seq:out");
    std::vector<std::unique_ptr<TMyMidiEvent>> events;
    input_->OnMidiInput = [&](TObject*) {
        if (auto e = input_->GetMidiEvent()) events.push_back(std::move(e));
    };
    input_->OpenAndStart();
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 16; }));
    input_->StopAndClose();

    const std::pair<int, int> loop[] = {{0x90, 60}, {0x80, 60}, {0x90, 64}, {0x80, 64}};
    std::size_t at = 0;
    while (at < 4 &&
           (loop[at].first != events[0]->MidiMessage || loop[at].second != events[0]->Data1))
        ++at;
    ASSERT_LT(at, 4u) << "unexpected first message " << int{events[0]->MidiMessage};
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& expected = loop[(at + i) % 4];
        EXPECT_EQ(events[i]->MidiMessage, expected.first) << "event " << i;
        EXPECT_EQ(events[i]->Data1, expected.second) << "event " << i;
        EXPECT_EQ(events[i]->SysexLength, 0);
        if (i > 0) {
            EXPECT_GE(events[i]->Time, events[i - 1]->Time) << "event " << i;
        }
    }
    EXPECT_LT(events.front()->Time, 1000u) << "time stamps count from the start";
    // 16 events span at least three loops of 100 ms.
    EXPECT_GE(events.back()->Time - events.front()->Time, 250u);
}

TEST_F(MidiInputE2E, BlockOf20000BytesArrivesWholeAcross4096ByteBuffers) {
    JackPeer peer("tq-sysex");
    ASSERT_TRUE(peer.Ok());
    input_->DeviceCount();
    input_->SetProductName("tq-sysex:out");
    ASSERT_EQ(input_->SysexBufferSize(), 4096);
    std::vector<std::unique_ptr<TMyMidiEvent>> events;
    input_->OnMidiInput = [&](TObject*) {
        if (auto e = input_->GetMidiEvent()) events.push_back(std::move(e));
    };
    input_->OpenAndStart();
    // Three blocks in a row: the buffers of one go back to the driver in time for the next.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::uint8_t> block(20000);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>((i * 13 + round) % 128);
        block.front() = 0xF0;
        block.back() = 0xF7;
        events.clear();
        ASSERT_TRUE(peer.Send(block));
        ASSERT_TRUE(PumpUntil([&] { return events.size() >= 5; })) << "round " << round;
        std::vector<std::uint8_t> joined;
        const std::uint16_t lengths[] = {4096, 4096, 4096, 4096, 3616};
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(events[i]->MidiMessage, 0xF0);
            ASSERT_EQ(events[i]->SysexLength, lengths[i]) << "round " << round << " buffer " << i;
            joined.insert(joined.end(), events[i]->Sysex.get(),
                          events[i]->Sysex.get() + events[i]->SysexLength);
        }
        EXPECT_EQ(joined, block) << "round " << round;
    }
    input_->StopAndClose();
}

// A peer sends at about 40,000 messages a second. Every message arrives once and in order, or
// is reported lost through OnOverflow; nothing else happens to it.
// The measured run (scripts/measure-e2e-jack-burst) may ask for another size or rate.
std::uint32_t FromEnvironment(const char* name, std::uint32_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? static_cast<std::uint32_t>(std::stoul(value))
                                              : fallback;
}

// A field of /proc/self/status in KiB ("VmHWM", "RssAnon", ...).
long StatusKiB(const std::string& field) {
    std::istringstream status(ReadFile("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

struct BurstResult {
    std::uint32_t sent = 0;
    std::uint32_t arrived = 0;
    std::uint32_t overflowed = 0;
    std::uint32_t outOfOrder = 0;  // arrived at or below an index already seen
    std::uint32_t missing = 0;     // indices that never arrived
    double seconds = 0;            // from the start to the last message sent
    double lagMs = 0;              // from the last message sent to the last event taken
};

// A peer sends `count` messages at `rate` into the input; each is taken on its notice.
BurstResult RunBurst(TMidiInput& input, std::uint32_t count, double rate,
                     const std::function<bool(std::function<bool()>)>& pumpUntil) {
    BurstResult r;
    JackPeer peer("tq-burst");
    if (!peer.Ok()) return r;
    input.DeviceCount();
    input.SetProductName("tq-burst:out");
    std::int64_t last = -1;
    Clock::time_point lastTaken{};
    auto take = [&](std::unique_ptr<TMyMidiEvent> e) {
        const std::int64_t index = JackPeer::BurstIndex(e->MidiMessage, e->Data1, e->Data2);
        if (index <= last)
            ++r.outOfOrder;
        else
            r.missing += static_cast<std::uint32_t>(index - last - 1);
        last = std::max(last, index);
        ++r.arrived;
        lastTaken = Clock::now();
    };
    input.OnMidiInput = [&](TObject*) {
        if (auto e = input.GetMidiEvent()) take(std::move(e));
    };
    input.OnOverflow = [&](TObject*) { ++r.overflowed; };
    input.OpenAndStart();
    peer.StartBurst(count, rate);
    const auto start = Clock::now();
    const bool settled = pumpUntil([&] {
        // An entry whose notice a full message queue refused waits in the ring.
        if (peer.BurstDone() && PendingMessages() == 0)
            while (auto e = input.GetMidiEvent()) take(std::move(e));
        return peer.BurstDone() && r.arrived + r.overflowed >= count;
    });
    EXPECT_TRUE(settled) << "sent " << peer.BurstSent() << ", arrived " << r.arrived
                         << ", overflowed " << r.overflowed;
    r.sent = peer.BurstSent();
    r.missing += static_cast<std::uint32_t>(static_cast<std::int64_t>(r.sent) - 1 - last);
    r.seconds = std::chrono::duration<double>(peer.BurstEnd() - start).count();
    r.lagMs = std::chrono::duration<double, std::milli>(lastTaken - peer.BurstEnd()).count();
    std::this_thread::sleep_for(50ms);
    ProcessMessages();
    input.StopAndClose();
    input.OnMidiInput = nullptr;
    input.OnOverflow = nullptr;
    return r;
}

// A peer sends 100,000 messages at about 40,000 a second. Every message arrives once and in
// order, or is reported lost through OnOverflow; nothing else happens to it.
TEST_F(MidiInputE2E, BurstOf100000ArrivesInOrderOrIsCountedAsOverflow) {
    const std::uint32_t count = FromEnvironment("TRAQUETA_E2E_BURST", 100'000);
    const double rate = FromEnvironment("TRAQUETA_E2E_RATE", 40'000);
    ASSERT_LE(count, 1u << 18) << "a message carries its index in 18 bits";
    const long anonBefore = StatusKiB("RssAnon");
    const BurstResult r = RunBurst(
        *input_, count, rate, [&](std::function<bool()> done) { return PumpUntil(done, 30s); });
    EXPECT_EQ(r.sent, count);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.arrived + r.overflowed, r.sent) << "jackd said:\n" << server_->Log();
    EXPECT_EQ(r.missing, r.overflowed) << "every message that did not arrive was reported";

    // Most of the resident set is JACK's shared memory, mapped by every client; the private
    // (anonymous) part is the process's own.
    const long peak = StatusKiB("VmHWM"), shared = StatusKiB("RssShmem"),
               anon = StatusKiB("RssAnon");
    RecordProperty("arrived", static_cast<int>(r.arrived));
    RecordProperty("overflowed", static_cast<int>(r.overflowed));
    RecordProperty("last_sent_to_last_taken_us", static_cast<int>(r.lagMs * 1000));
    RecordProperty("peak_rss_kib", static_cast<int>(peak));
    std::cout << "burst: " << r.sent << " messages in " << r.seconds << " s, arrived " << r.arrived
              << ", overflowed " << r.overflowed << "; last sent -> last taken " << r.lagMs
              << " ms; peak RSS " << peak / 1024.0 << " MiB (now " << shared / 1024.0
              << " MiB JACK shared memory, " << anon / 1024.0
              << " MiB private; private before the burst " << anonBefore / 1024.0 << " MiB)\n";
}

// With a ring of eight entries the main thread cannot keep up: losses happen, and each one is
// reported, once.
TEST_F(MidiInputE2E, EveryLossToAFullBufferIsReported) {
    input_->SetCapacity(8);
    const BurstResult r = RunBurst(*input_, 20'000, 40'000,
                                   [&](std::function<bool()> done) { return PumpUntil(done); });
    EXPECT_EQ(r.sent, 20'000u);
    EXPECT_GT(r.overflowed, 0u);
    EXPECT_EQ(r.outOfOrder, 0u);
    EXPECT_EQ(r.arrived + r.overflowed, r.sent);
    EXPECT_EQ(r.missing, r.overflowed);
}

// Messages 1, 2 and 3 ms apart, sent each at its own frame (several to a 2.7 ms period, and
// across periods), one of them a system-exclusive block: each carries the time of its own
// frame, so every gap between two time stamps is the real gap, to the millisecond.
TEST_F(MidiInputE2E, TimeStampsShowTheRealGapsBetweenMessages) {
    constexpr double kFramesPerMs = 48;  // JackServer runs at 48 kHz
    constexpr int kMessages = 61;
    const Bytes block = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
    std::vector<Bytes> events;
    std::vector<std::uint32_t> frames;
    std::uint32_t ms = 0;
    for (int i = 0; i < kMessages; ++i) {
        if (i > 0) ms += 1 + (i - 1) % 3;
        events.push_back(i == 31 ? block
                                 : Bytes{0x90, static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(1 + i % 3)});
        frames.push_back(static_cast<std::uint32_t>(kFramesPerMs) * ms);
    }
    JackPeer peer("tq-gaps");
    ASSERT_TRUE(peer.Ok());
    input_->DeviceCount();
    input_->SetProductName("tq-gaps:out");
    std::vector<std::unique_ptr<TMyMidiEvent>> got;
    input_->OnMidiInput = [&](TObject*) {
        while (auto e = input_->GetMidiEvent()) got.push_back(std::move(e));
    };
    input_->OpenAndStart();
    peer.StartSequence(events, frames);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= kMessages; }));
    input_->StopAndClose();

    ASSERT_EQ(got.size(), std::size_t{kMessages});
    EXPECT_EQ(got[31]->MidiMessage, 0xF0);
    EXPECT_EQ(got[31]->SysexLength, block.size());
    // The frames they really went out at: on a busy machine an xrun moves the server's frame
    // clock ahead between two of them.
    const std::vector<std::uint32_t> written = peer.SequenceWritten();
    ASSERT_EQ(written.size(), std::size_t{kMessages});
    const auto realMs = [&](int from, int to) {
        return static_cast<double>(written[to] - written[from]) / kFramesPerMs;
    };
    // Rounding each stamp down to the millisecond moves a gap by less than 1 ms.
    for (int i = 1; i < kMessages; ++i) {
        const double shown = static_cast<double>(got[i]->Time - got[i - 1]->Time);
        EXPECT_LT(std::abs(shown - realMs(i - 1, i)), 1.0)
            << "message " << i << ": shown " << shown << " ms after the one before, sent "
            << realMs(i - 1, i);
    }
    const double span = static_cast<double>(got.back()->Time - got.front()->Time);
    EXPECT_LT(std::abs(span - realMs(0, kMessages - 1)), 1.0);
}

}  // namespace
