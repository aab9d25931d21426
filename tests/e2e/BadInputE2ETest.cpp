// Bad input from the wire, end to end: a JACK client of ours sends malformed, cut-off and
// oversized MIDI into TMidiInput on the real device services. What the window would show (each
// event formatted by MidiEventToMonitorText) and what LINK forwards (GetMidiEvent, then
// PutMidiEvent on a TMidiOutput) to a JACK receiver are both checked, and after every bad input
// ten Note Ons still arrive as ten lines and ten events. Each case prints its row of the table
// "sent | shown | forwarded".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "monitor/Monprocs.h"
#include "platform/HiddenWindow.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackHarness.h"
#include "tests/support/HexText.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Hex(const Bytes& bytes) {
    return bytes.empty() ? "(no bytes)" : traqueta::test::HexText(bytes, 12);
}

// The time-stamp columns of a short line vary from run to run.
std::string Masked(std::string line) {
    if (line.rfind("Sysex", 0) != 0 && line.size() >= 8) line.replace(0, 8, "tttttttt");
    return line;
}

// What the pane shows for one message (`block` false) or one system-exclusive block.
struct Shown {
    bool block;
    Bytes bytes;
};

std::string LineFor(const Shown& s) {
    TMyMidiEvent e;
    if (s.block) {
        e.MidiMessage = 0xF0;
        e.SysexLength = static_cast<std::uint16_t>(s.bytes.size());
        e.Sysex = std::make_unique<std::uint8_t[]>(s.bytes.size());
        std::copy(s.bytes.begin(), s.bytes.end(), e.Sysex.get());
    } else {
        e.MidiMessage = s.bytes.at(0);
        if (s.bytes.size() > 1) e.Data1 = s.bytes[1];
        if (s.bytes.size() > 2) e.Data2 = s.bytes[2];
    }
    return Masked(MidiEventToMonitorText(e));
}

Bytes NoteOn(int k) { return {0x90, static_cast<std::uint8_t>(0x3C + k), 0x40}; }

Bytes Block(std::size_t size, std::uint8_t first, std::uint8_t last) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7) % 128);
    bytes.front() = first;
    bytes.back() = last;
    return bytes;
}

class BadInputE2E : public JackSuite {
protected:
    void SetUp() override {
        JackSuite::SetUp();
        if (HasFatalFailure()) return;
        sender_ = std::make_unique<JackPeer>("tq-send");
        receiver_ = std::make_unique<JackPeer>("tq-recv");
        ASSERT_TRUE(sender_->Ok() && receiver_->Ok());
        services_ = std::make_unique<LinuxMidiServices>();
        use_ = std::make_unique<ScopedMidiServices>(*services_);
        input_ = std::make_unique<TMidiInput>(nullptr);
        output_ = std::make_unique<TMidiOutput>(nullptr);
        input_->DeviceCount();
        input_->SetProductName("tq-send:out");
        output_->DeviceCount();
        output_->SetProductName("tq-recv:in");
        input_->OnMidiInput = [this](TObject*) { Take(); };
        input_->OnOverflow = [this](TObject*) { ++overflows_; };
        input_->OpenAndStart();
        ASSERT_TRUE(output_->Open()) << "error " << output_->Error();
    }
    void TearDown() override {
        input_.reset();
        output_.reset();
        ProcessMessages();
        use_.reset();
        services_.reset();
        sender_.reset();
        receiver_.reset();
    }

    // The window's input handler, with LINK ticked when `link_` is.
    void Take() {
        auto e = input_->GetMidiEvent();
        if (!e) return;
        lines_.push_back(MidiEventToMonitorText(*e));
        if (e->Sysex) blocks_.emplace_back(e->Sysex.get(), e->Sysex.get() + e->SysexLength);
        if (link_) output_->PutMidiEvent(*e);
    }
    // Pumps a few periods more: whatever would still come has come.
    void Settle() {
        const auto until = Clock::now() + 30ms;
        while (Clock::now() < until) ProcessMessages(1ms);
    }
    const std::vector<Bytes>& Heard() {
        for (auto& e : receiver_->Received()) heard_.push_back(std::move(e));
        return heard_;
    }
    void Forget() {
        Settle();
        lines_.clear();
        blocks_.clear();
        Heard();
        heard_.clear();
        overflows_ = 0;
        input_->TakeLostBytes();
    }
    std::vector<std::string> MaskedLines() const {
        std::vector<std::string> masked;
        for (const auto& l : lines_) masked.push_back(Masked(l));
        return masked;
    }
    // Ten Note Ons, then: ten lines and, through LINK, ten events, after what came before.
    void SendTenNotes() {
        for (int k = 0; k < 10; ++k) ASSERT_TRUE(sender_->Send(NoteOn(k)));
    }

    std::unique_ptr<JackPeer> sender_;
    std::unique_ptr<JackPeer> receiver_;
    std::unique_ptr<LinuxMidiServices> services_;
    std::unique_ptr<ScopedMidiServices> use_;
    std::unique_ptr<TMidiInput> input_;
    std::unique_ptr<TMidiOutput> output_;
    bool link_ = true;
    std::vector<std::string> lines_;
    std::vector<Bytes> blocks_;
    std::vector<Bytes> heard_;
    int overflows_ = 0;
};

struct BadCase {
    const char* name;
    std::vector<Bytes> events;     // as the sender writes them, one JACK event each
    std::vector<Shown> shown;      // the pane's lines before the ten notes
    std::vector<Bytes> forwarded;  // what LINK sends before the ten notes
};

TEST_F(BadInputE2E, EveryBadInputIsShownAndForwardedExactlyAndTheInputStaysListening) {
    const Bytes long5001 = Block(5001, 0xF0, 0x11);
    const Bytes first4096(long5001.begin(), long5001.begin() + 4096);
    const Bytes rest905(long5001.begin() + 4096, long5001.end());
    const BadCase cases[] = {
        {"cut-off sysex",
         {{0xF0, 0x7D, 0x01, 0x02}},
         {{true, {0xF0, 0x7D, 0x01, 0x02}}},
         {{0xF0, 0x7D, 0x01, 0x02}}},
        {"zero-length event after F0", {{0xF0}, {}}, {{true, {0xF0}}}, {{0xF0}}},
        {"cut-off sysex over two buffers",
         {long5001},
         {{true, first4096}, {true, rest905}},
         {long5001}},
        {"sysex over three events",
         {{0xF0, 0x7D}, {0x01, 0x02}, {0x03, 0xF7}},
         {{true, {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}}},
         {{0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}}},
        // (Start: the input component filters Timing Clock by default.)
        {"real time inside a sysex",
         {{0xF0, 0x7D, 0x01}, {0xFA}, {0x02, 0xF7}},
         {{false, {0xFA}}, {true, {0xF0, 0x7D, 0x01, 0x02, 0xF7}}},
         {{0xFA}, {0xF0, 0x7D, 0x01, 0x02, 0xF7}}},
        {"note inside a sysex event",
         {{0xF0, 0x7D, 0x01, 0x91, 0x3C, 0x40}},
         {{true, {0xF0, 0x7D, 0x01}}, {false, {0x91, 0x3C, 0x40}}},
         {{0xF0, 0x7D, 0x01}, {0x91, 0x3C, 0x40}}},
        {"note on cut short", {{0x90, 0x40}}, {{true, {0x90, 0x40}}}, {{0x90, 0x40}}},
        {"lone data byte", {{0x40}}, {{true, {0x40}}}, {{0x40}}},
        {"two data bytes", {{0x3C, 0x00}}, {{true, {0x3C, 0x00}}}, {{0x3C, 0x00}}},
        {"undefined status with data",
         {{0xF4, 0x01, 0x02}},
         {{false, {0xF4}}, {true, {0x01, 0x02}}},
         {{0xF4}, {0x01, 0x02}}},
        {"note on with a data byte too many",
         {{0x90, 0x3C, 0x40, 0x41}},
         {{false, {0x90, 0x3C, 0x40}}, {true, {0x41}}},
         {{0x90, 0x3C, 0x40}, {0x41}}},
        {"program change with a data byte too many",
         {{0xC0, 0x05, 0x06}},
         {{false, {0xC0, 0x05}}, {true, {0x06}}},
         {{0xC0, 0x05}, {0x06}}},
        {"two notes packed in one event",
         {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}},
         {{false, {0x90, 0x3C, 0x40}}, {false, {0x80, 0x3C, 0x00}}},
         {{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}}},
        {"messages packed around a cut-off one",
         {{0xB0, 0x07, 0x64, 0x90, 0x3C, 0xC0, 0x05, 0xFA}},
         {{false, {0xB0, 0x07, 0x64}},
          {true, {0x90, 0x3C}},
          {false, {0xC0, 0x05}},
          {false, {0xFA}}},
         {{0xB0, 0x07, 0x64}, {0x90, 0x3C}, {0xC0, 0x05}, {0xFA}}},
        {"stray end of sysex", {{0xF7}}, {{true, {0xF7}}}, {{0xF7}}},
        // (The clock itself is filtered by the input component.)
        {"clock with a data byte", {{0xF8, 0x01}}, {{true, {0x01}}}, {{0x01}}},
        {"well-formed: program change, song position, tune request",
         {{0xC0, 0x05}, {0xF2, 0x7F, 0x10}, {0xF6}},
         {{false, {0xC0, 0x05}}, {false, {0xF2, 0x7F, 0x10}}, {false, {0xF6}}},
         {{0xC0, 0x05}, {0xF2, 0x7F, 0x10}, {0xF6}}},
    };
    std::cout << "sent | shown (time stamp columns as tttttttt) | forwarded by LINK\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        for (const auto& e : c.events) ASSERT_TRUE(sender_->Send(e));
        SendTenNotes();
        std::vector<std::string> shown;
        for (const auto& s : c.shown) shown.push_back(LineFor(s));
        std::vector<Bytes> forwarded = c.forwarded;
        for (int k = 0; k < 10; ++k) {
            shown.push_back(LineFor({false, NoteOn(k)}));
            forwarded.push_back(NoteOn(k));
        }
        ASSERT_TRUE(PumpUntil([&] {
            return lines_.size() >= shown.size() && Heard().size() >= forwarded.size();
        })) << lines_.size()
            << " lines, " << Heard().size() << " events forwarded";
        Settle();
        EXPECT_EQ(MaskedLines(), shown);
        EXPECT_EQ(Heard(), forwarded);
        EXPECT_EQ(overflows_, 0);

        std::cout << c.name << ": sent";
        for (const auto& e : c.events) std::cout << " [" << Hex(e) << "]";
        std::cout << "\n  shown:";
        for (std::size_t i = 0; i + 10 < lines_.size(); ++i)
            std::cout << "\n    " << lines_[i].substr(0, 60)
                      << (lines_[i].size() > 60 ? "..." : "");
        std::cout << "\n  forwarded:";
        for (std::size_t i = 0; i + 10 < heard_.size(); ++i)
            std::cout << " [" << Hex(heard_[i]) << "]";
        std::cout << "\n  then the ten Note Ons: " << (lines_.size() >= 10 ? "10 lines" : "missing")
                  << ", " << (heard_.size() >= 10 ? "10 events" : "missing") << "\n";
    }
}

// A block cut off on one device is not carried into the next one: the input port's state
// starts afresh with every device.
TEST_F(BadInputE2E, ACutOffBlockDoesNotFollowTheInputToTheNextDevice) {
    JackPeer other("tq-send2");
    ASSERT_TRUE(other.Ok());
    const int first = InputNumber(*services_, "tq-send:out");
    const int second = InputNumber(*services_, "tq-send2:out");
    ASSERT_TRUE(first >= 0 && second >= 0) << "a sender is not listed";
    for (int round = 0; round < 2; ++round) {
        JackPeer& from = round == 0 ? *sender_ : other;
        JackPeer& to = round == 0 ? other : *sender_;
        Forget();
        const std::uint32_t before = from.SentEvents();
        ASSERT_TRUE(from.Send({0xF0, 0x7D, 0x01, 0x02}));
        ASSERT_TRUE(WaitUntil([&] { return from.SentEvents() > before; }));
        Settle();  // read by our port, held as a block in progress
        EXPECT_TRUE(lines_.empty());
        input_->ChangeDevice(round == 0 ? second : first, true);
        for (int k = 0; k < 10; ++k) ASSERT_TRUE(to.Send(NoteOn(k)));
        ASSERT_TRUE(PumpUntil([&] { return lines_.size() >= 10 && Heard().size() >= 10; }));
        Settle();
        std::vector<std::string> notes;
        std::vector<Bytes> forwarded;
        for (int k = 0; k < 10; ++k) {
            notes.push_back(LineFor({false, NoteOn(k)}));
            forwarded.push_back(NoteOn(k));
        }
        EXPECT_EQ(MaskedLines(), notes) << "round " << round;
        EXPECT_EQ(Heard(), forwarded) << "round " << round;
    }
}

// A block longer than the queued buffers: 1 MB, sent in pieces of 16,000 bytes while the window
// takes nothing, so that the 16 buffers of 4,096 bytes are all the input has. What they hold
// is shown, every byte of the rest is counted as lost and reported through OnOverflow, LINK
// forwards what was shown, and ten Note Ons still follow.
TEST_F(BadInputE2E, BytesNoBufferCouldTakeAreCountedAndReported) {
    const Bytes block = Block(1 << 20, 0xF0, 0xF7);
    const std::uint32_t before = sender_->SentEvents();
    std::uint32_t pieces = 0;
    for (std::size_t at = 0; at < block.size(); at += 16000, ++pieces)
        ASSERT_TRUE(sender_->Send(Bytes(
            block.begin() + static_cast<std::ptrdiff_t>(at),
            block.begin() + static_cast<std::ptrdiff_t>(std::min(block.size(), at + 16000)))));
    ASSERT_TRUE(WaitUntil([&] { return sender_->SentEvents() >= before + pieces; }, 30s))
        << sender_->SentEvents() - before << " of " << pieces << " pieces sent";
    std::this_thread::sleep_for(20ms);  // a few periods: our port has read the last piece
    ASSERT_TRUE(PumpUntil([&] { return lines_.size() >= 16 && overflows_ >= 1; }));
    Settle();
    const std::size_t kept = 16 * 4096;
    EXPECT_EQ(lines_.size(), 16u);
    EXPECT_EQ(overflows_, 1) << "one report for the dropped rest of the block";
    const std::uint64_t lost = input_->TakeLostBytes();
    EXPECT_EQ(lost, block.size() - kept);
    Bytes shown;
    for (const auto& b : blocks_) shown.insert(shown.end(), b.begin(), b.end());
    EXPECT_TRUE(shown.size() == kept && std::equal(shown.begin(), shown.end(), block.begin()));

    SendTenNotes();
    ASSERT_TRUE(PumpUntil([&] { return lines_.size() >= 26; }));
    ASSERT_TRUE(PumpUntil([&] {
        std::size_t notes = 0;
        for (const auto& e : Heard()) notes += e.size() == 3 && e[0] == 0x90;
        return notes >= 10;
    }));
    Settle();
    EXPECT_EQ(lines_.size(), 26u);
    // LINK: what was shown, in pieces no larger than the port's largest event, then the notes.
    const auto& heard = Heard();
    ASSERT_GE(heard.size(), 11u);
    Bytes forwarded;
    for (std::size_t i = 0; i + 10 < heard.size(); ++i)
        forwarded.insert(forwarded.end(), heard[i].begin(), heard[i].end());
    EXPECT_EQ(forwarded, shown);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(heard[heard.size() - 10 + k], NoteOn(k));
    std::cout << "1 MB block: shown " << shown.size() << " bytes in " << blocks_.size()
              << " lines; lost " << lost << " bytes, " << overflows_
              << " overflow report; LINK sent " << heard.size() - 10 << " events, "
              << forwarded.size() << " bytes\n";
}

// 100-byte blocks at 6,000 a second for a second, the window taking them as it does: every
// block is shown whole, or its bytes are counted as lost and reported.
TEST_F(BadInputE2E, EveryBlockOfABurstIsShownOrCountedAsLost) {
    link_ = false;
    constexpr std::uint32_t kBlocks = 6000, kSize = 100;
    std::uint64_t lost = 0;
    sender_->StartBurst(kBlocks, 6000, kSize);
    ASSERT_TRUE(PumpUntil(
        [&] {
            lost += input_->TakeLostBytes();
            return sender_->BurstDone() && blocks_.size() * kSize + lost >= kBlocks * kSize;
        },
        30s))
        << blocks_.size() << " shown, " << lost << " bytes lost";
    Settle();
    lost += input_->TakeLostBytes();
    EXPECT_EQ(blocks_.size() * kSize + lost, std::uint64_t{kBlocks} * kSize);
    EXPECT_EQ(lost % kSize, 0u) << "a block is shown whole or lost whole";
    if (lost > 0) {
        EXPECT_GE(overflows_, 1);
    }
    std::int64_t last = -1;
    int bad = 0;
    for (const auto& b : blocks_) {
        const std::int64_t index = (std::int64_t{b[1]} << 14) | (b[2] << 7) | b[3];
        if (b.size() != kSize || b.front() != 0xF0 || b.back() != 0xF7 || index <= last) ++bad;
        last = index;
    }
    EXPECT_EQ(bad, 0) << "blocks damaged, repeated or out of order";
    std::cout << "burst of " << kBlocks << " blocks of " << kSize << " bytes: shown "
              << blocks_.size() << ", lost " << lost / kSize << " (" << lost << " bytes, "
              << overflows_ << " overflow reports)\n";

    lines_.clear();
    SendTenNotes();
    ASSERT_TRUE(PumpUntil([&] { return lines_.size() >= 10; }));
    Settle();
    EXPECT_EQ(lines_.size(), 10u);
}

// A 20,000-byte block reaches the input as five buffers; LINK joins them again and the
// receiver gets it as one event, byte-exact, with the 50 short messages around it in order.
TEST_F(BadInputE2E, LinkForwardsABlockWholeAmongShortMessages) {
    const Bytes block = Block(20000, 0xF0, 0xF7);
    std::vector<Bytes> sent;
    for (int k = 0; k < 25; ++k) sent.push_back({0x90, static_cast<std::uint8_t>(k), 0x40});
    sent.push_back(block);
    for (int k = 0; k < 25; ++k) sent.push_back({0x80, static_cast<std::uint8_t>(k), 0x00});
    for (int round = 0; round < 3; ++round) {
        Forget();
        for (const auto& e : sent) ASSERT_TRUE(sender_->Send(e));
        ASSERT_TRUE(PumpUntil([&] { return Heard().size() >= sent.size(); }))
            << Heard().size() << " events forwarded";
        Settle();
        EXPECT_EQ(Heard(), sent) << "round " << round;
        EXPECT_EQ(lines_.size(), 25u + 5u + 25u);
        EXPECT_EQ(blocks_.size(), 5u);
    }
    std::cout << "20,000-byte block among 50 short messages: the receiver got " << heard_.size()
              << " events, the block as one of " << heard_[25].size() << " bytes\n";
}

}  // namespace
