// The monitor session on the fake devices: the line and the message it gives for each event,
// the counts it keeps, the end of an input that went away, and the pipe's nap.
#include "monitor/MonitorSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/ShortMessage.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace traqueta {
namespace {

using std::chrono::milliseconds;

class MonitorSessionTest : public ::testing::Test {
protected:
    MonitorSessionTest() {
        fake.AddInput({"In A"});
        fake.AddInput({"In B"});
        ProcessMessages();  // notices left by earlier tests go to windows that are gone
    }

    // Opens input `device` with every message taken into `seen` as the faces take them.
    void Open(MonitorSession& session, UINT device = 0) {
        session.Input().SetDeviceID(device);
        session.Input().OnMidiInput = [this, &session](TObject*) {
            const MonitorMessage message = session.Take();
            if (!message) return;
            const TMyMidiEvent& e = *message.event;
            seen.push_back({std::string(message.line), e.MidiMessage, e.Data1, e.Time,
                            message.sincePrevious,
                            std::vector<std::uint8_t>(e.Sysex.get(), e.Sysex.get() + e.SysexLength),
                            std::string(session.Decoded(message))});
        };
        session.Input().OnOverflow = [&session](TObject*) { session.CountOverflow(); };
        session.Input().OpenAndStart();
    }
    void Settle() {
        fake.WaitIdle();
        ProcessMessages();
    }

    // What a face got of one message.
    struct Seen {
        std::string line;
        std::uint8_t status, data1;
        std::uint32_t time, sincePrevious;
        std::vector<std::uint8_t> sysex;
        std::string decoded;
    };

    FakeMidiServices fake;
    ScopedMidiServices use{fake};
    std::vector<Seen> seen;
};

TEST(MonitorPaces, SetUpTheInputAsBothFacesNeedIt) {
    FakeMidiServices fake;
    ScopedMidiServices use{fake};
    for (const MonitorPace& pace : {kScreenPace, kPipePace}) {
        MonitorSession session(pace);
        EXPECT_EQ(session.Input().Capacity(), pace.ringCapacity);
        EXPECT_EQ(session.Input().SysexBufferSize(), MonitorSession::kSysexBufferSize);
        EXPECT_EQ(session.Input().SysexBufferCount(), MonitorSession::kSysexBuffers);
        EXPECT_TRUE(session.Input().FilteredMessages().Contains(msgActiveSensing));
        EXPECT_TRUE(session.Input().FilteredMessages().Contains(msgMidiTimeCode));
    }
}

// Each message gives the pane's line (no blank at either end: a block's dump ends in one)
// together with its time stamp and bytes.
TEST_F(MonitorSessionTest, GivesThePanesLineWithTheMessageItCameFrom) {
    MonitorSession session(kPipePace);
    Open(session, 1);
    fake.SendShort(1, PackShortMessage(0x90, 0x3C, 0x64), 76476);
    fake.SendSysex(1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 80000);
    fake.SendShort(1, PackShortMessage(0xC5, 0x12), 500);
    Settle();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].line, "00012ABC   90       3C    64     Note On");
    EXPECT_EQ(seen[0].status, 0x90);
    EXPECT_EQ(seen[0].data1, 0x3C);
    EXPECT_EQ(seen[0].time, 76476u);
    EXPECT_EQ(seen[1].line, "Sysex (6): F0 7E 7F 06 01 F7");
    EXPECT_EQ(seen[1].sysex, (std::vector<std::uint8_t>{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(seen[1].time, 80000u);
    EXPECT_EQ(seen[2].line, "000001F4   C5       12           Program Change");
    // The time since the message before; a stamp that goes back starts again from the open.
    EXPECT_EQ(seen[0].sincePrevious, 76476u);
    EXPECT_EQ(seen[1].sincePrevious, 80000u - 76476u);
    EXPECT_EQ(seen[2].sincePrevious, 500u);
    EXPECT_EQ(seen[0].decoded, "Note On ch 1 note C4 (60) velocity 100");
    EXPECT_EQ(seen[2].decoded, "Program Change ch 6 program 19 (counted 1-128; byte 18)");
    EXPECT_EQ(session.Counts().received, 3u);
    EXPECT_FALSE(session.Take());  // nothing more held
    EXPECT_EQ(session.Counts().received, 3u);
}

// Received, lost (messages and sysex bytes) and hidden are kept apart, and LIMPAR's clear
// starts them all again, the input's own included.
TEST_F(MonitorSessionTest, CountsReceivedLostAndHiddenUntilCleared) {
    MonitorSession session(kScreenPace);
    session.Input().SetCapacity(2);
    session.Input().SetSysexBufferCount(1);
    session.Input().SetSysexBufferSize(64);
    Open(session);
    // The ring of two fills before the main thread takes anything: the rest is lost.
    for (DWORD i = 0; i < 5; ++i) fake.SendShort(0, PackShortMessage(0x90, 0x40, 0x40), i);
    for (int i = 0; i < 3; ++i) fake.SendShort(0, 0xF8);
    fake.SendShort(0, 0xFE);
    Settle();
    EXPECT_EQ(session.Counts().received, 2u);
    EXPECT_EQ(session.Counts().lostMessages, 3u);
    EXPECT_EQ(session.Counts().lostBytes, 0u);
    EXPECT_TRUE(session.TakeHidden());
    EXPECT_FALSE(session.TakeHidden());  // nothing new
    EXPECT_EQ(session.Counts().hidden.Clock, 3u);
    EXPECT_EQ(session.Counts().hidden.ActiveSensing, 1u);

    fake.SendShort(0, 0xF8);
    Settle();
    session.Clear();
    EXPECT_FALSE(session.TakeHidden());  // the input's count went with the clear
    const MonitorCounts& counts = session.Counts();
    EXPECT_EQ(counts.received + counts.lostMessages + counts.lostBytes + counts.hidden.Clock +
                  counts.hidden.ActiveSensing,
              0u);
}

// A block that ends without F7 is counted and its message says where: a short last piece is
// cut itself, a piece that filled its buffer is cut by what interrupts it (a status byte, the
// stop). Whole blocks, one piece or several, are not.
TEST_F(MonitorSessionTest, CountsBlocksThatEndedWithoutF7) {
    MonitorSession session(kPipePace);
    session.Input().SetSysexBufferSize(64);
    std::vector<SysexBlockEnds::Cuts> cuts;
    Open(session);
    session.Input().OnMidiInput = [&](TObject*) {
        while (const MonitorMessage message = session.Take()) cuts.push_back(message.cut);
    };
    auto block = [](std::size_t size, bool withEnd) {
        std::vector<std::uint8_t> bytes(size, 0x11);
        bytes.front() = 0xF0;
        if (withEnd) bytes.back() = 0xF7;
        return bytes;
    };
    fake.SendSysex(0, block(100, true));                    // 64 + 36, whole
    fake.SendSysex(0, block(100, false));                   // 64 + 36, the short piece has no F7
    fake.SendSysex(0, block(64, false));                    // fills its buffer: may go on...
    fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x40));  // ... but a note ends it
    fake.SendSysex(0, block(64, false));
    Settle();
    ASSERT_EQ(cuts.size(), 7u);
    const std::vector<std::pair<bool, bool>> expected = {
        {false, false}, {false, false}, {false, false}, {false, true},
        {false, false}, {true, false},  {false, false}};
    for (std::size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(cuts[i].before, expected[i].first) << i;
        EXPECT_EQ(cuts[i].here, expected[i].second) << i;
    }
    EXPECT_EQ(session.Counts().cutBlocks, 2u);
    EXPECT_EQ(session.Counts().lostMessages, 0u);
    // The last block was still in progress when the input stopped.
    EXPECT_TRUE(session.Finish([] {}));
    EXPECT_EQ(session.Counts().cutBlocks, 3u);
    session.Clear();
    EXPECT_EQ(session.Counts().cutBlocks, 0u);
}

TEST_F(MonitorSessionTest, KnowsWhenItsDeviceWentAway) {
    MonitorSession session(kPipePace);
    Open(session, 1);
    EXPECT_FALSE(session.DeviceGone(InputDevicesNow()));
    fake.SetInputPresent(0, false);  // another device going changes nothing
    EXPECT_FALSE(session.DeviceGone(InputDevicesNow()));
    fake.SetInputPresent(1, false);
    EXPECT_TRUE(session.DeviceGone(InputDevicesNow()));
    EXPECT_TRUE(session.DeviceGone(PresentDevices{}));
}

// What the input still held when it went away is taken before the close.
TEST_F(MonitorSessionTest, FinishTakesWhatIsHeldThenCloses) {
    MonitorSession session(kScreenPace);
    Open(session);
    session.Input().OnMidiInput = nullptr;  // held, not taken, until the finish
    for (DWORD i = 0; i < 3; ++i) fake.SendShort(0, PackShortMessage(0xB0, 7, i), i);
    Settle();
    ASSERT_EQ(session.Input().MessageCount(), 3);
    std::vector<std::string> lines;
    EXPECT_FALSE(session.Finish([&] {
        while (const MonitorMessage message = session.Take()) lines.emplace_back(message.line);
    }));
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(session.Input().State(), misClosed);
    EXPECT_EQ(session.Counts().received, 3u);
    EXPECT_EQ(session.Counts().lostMessages, 0u);
}

// The pipe's nap: the shortest first, then as long as the last took to fill a quarter of the
// ring, within the bounds; a quiet pass starts again from the shortest.
TEST(MonitorNap, FollowsTheRateWithinThePacesBounds) {
    FakeMidiServices fake;
    ScopedMidiServices use{fake};
    MonitorSession session(kPipePace);
    const std::uint64_t quarter = kPipePace.ringCapacity / 4;
    const auto t0 = MonitorSession::Clock::now();
    struct Step {
        milliseconds after;  // since the step before
        std::uint64_t shown;
        milliseconds nap;
    } steps[] = {
        {milliseconds(0), 10, kPipePace.nap},                 // the first of a stream
        {milliseconds(20), quarter, milliseconds(20)},        // a quarter in 20 ms
        {milliseconds(20), quarter * 4, kPipePace.nap},       // a flood: the shortest
        {milliseconds(25), quarter / 10, kPipePace.longest},  // a cable's rate: the longest
    };
    auto now = t0;
    for (const Step& step : steps) {
        now += step.after;
        EXPECT_EQ(session.NapAfter(now, step.shown), step.nap) << step.after.count();
    }
    session.Quiet();
    EXPECT_EQ(session.NapAfter(now + milliseconds(500), 1), kPipePace.nap);
}

}  // namespace
}  // namespace traqueta
