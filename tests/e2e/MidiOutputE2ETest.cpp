// TMidiOutput on the Linux device services, heard by the stock JACK MIDI monitor.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "midi/MidiOut.h"
#include "platform/HiddenWindow.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using namespace std::chrono_literals;

// Drives a TMidiOutput connected to the JACK port of a jack_midi_dump child process and compares
// the messages in that process's dump file with those sent. SetUp waits for the monitor's port
// before opening the output on it by name. TearDown goes the other way, releasing the output while
// its services are still installed. The monitor runs as a separate process, so both tests poll the
// file before they look at its contents.
class MidiOutputE2E : public JackSuite {
protected:
    void SetUp() override {
        JackSuite::SetUp();
        // A fatal assertion returns only from the function it stands in, so a failed base SetUp
        // has to be noticed here.
        if (HasFatalFailure()) return;
        dumpFile_ = TempPath("tq-dump");
        dump_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jack_midi_dump", "tq-dump"}, dumpFile_);
        ASSERT_TRUE(WaitForJackPort("tq-dump:input"));
        services_ = std::make_unique<LinuxMidiServices>();
        use_ = std::make_unique<ScopedMidiServices>(*services_);
        output_ = std::make_unique<TMidiOutput>(nullptr);
        output_->DeviceCount();
        output_->SetProductName("tq-dump:input");
        ASSERT_TRUE(output_->Open()) << "error " << output_->Error();
    }
    void TearDown() override {
        output_.reset();
        ProcessMessages();
        use_.reset();
        services_.reset();
        dump_.reset();
        std::remove(dumpFile_.c_str());
    }
    bool DumpedAtLeast(std::size_t n) {
        return WaitUntil([&] { return DumpedMessages(dumpFile_).size() >= n; });
    }

    std::string dumpFile_;
    std::unique_ptr<ChildProcess> dump_;
    std::unique_ptr<LinuxMidiServices> services_;
    std::unique_ptr<ScopedMidiServices> use_;
    std::unique_ptr<TMidiOutput> output_;
};

TEST_F(MidiOutputE2E, MessagesArriveByteExact) {
    int blocksBack = 0;
    output_->OnMidiOutput = [&](TObject*) { ++blocksBack; };
    output_->NoteOn(0, 60, 100);
    output_->ProgramChange(0, 5);
    output_->PutShort(0xE0, 0x00, 0x40);  // pitch bend, centre
    const std::uint8_t sysex[] = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
    output_->PutLong(sysex, sizeof sysex);
    // Only the sysex block is counted as handed back, not the three short messages. The handler's
    // count is awaited while messages are processed, so the loop has to keep calling
    // ProcessMessages.
    ASSERT_TRUE(WaitUntil([&] {
        ProcessMessages();
        return blocksBack == 1;
    }));
    const std::vector<Bytes> expected = {
        {0x90, 0x3C, 0x64}, {0xC0, 0x05}, {0xE0, 0x00, 0x40}, {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}};
    ASSERT_TRUE(DumpedAtLeast(expected.size()));
    EXPECT_EQ(DumpedMessages(dumpFile_), expected);
    EXPECT_TRUE(output_->Close());
}

TEST_F(MidiOutputE2E, FullResetOnCloseSilencesTheNotesLeftOn) {
    output_->SetFullResetOnClose(true);
    output_->NoteOn(2, 64, 90);
    output_->NoteOn(2, 67, 90);
    output_->NoteOff(2, 64, 0);
    EXPECT_TRUE(output_->Close());
    // The three notes, then Note Off for the one left on and the channel sweep.
    ASSERT_TRUE(DumpedAtLeast(3 + 1 + 32));
    const auto dumped = DumpedMessages(dumpFile_);
    // Indexes 0 to 2 are the calls above. Key 64 was already released, so only key 67 gets a Note
    // Off.
    EXPECT_EQ(dumped[3], (Bytes{0x82, 67, 0}));
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        // Two messages per channel, sustain (64) before all notes off (123): channel 0 is at 4 and
        // 5, channel 15 at 34 and 35, the last of the 36.
        EXPECT_EQ(dumped[4 + 2 * ch], (Bytes{static_cast<std::uint8_t>(0xB0 | ch), 64, 0}));
        EXPECT_EQ(dumped[5 + 2 * ch], (Bytes{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}));
    }
}

}  // namespace
