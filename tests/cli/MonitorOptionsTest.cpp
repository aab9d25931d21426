// What a command-line monitor prints on the fake devices: --decode and --format, the filters
// --only, --channel and --show-clock (the summary's counts still add up), and --record; and
// every way to get those options wrong (status 2, nothing opened).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/MessageFilter.h"
#include "platform/ShortMessage.h"
#include "platform/backends/fake/FakeMidiServices.h"
#include "tests/cli/CommandLineRun.h"

namespace traqueta::cli {
namespace {

using namespace traqueta::cli::test;

// Splits captured output at newlines. A newline at the end adds no empty last line and an empty
// text gives no lines, so the size of the result is the number of lines the monitor printed.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One input and no output, so the tests play on device 0 and a `--monitor` without a name has only
// that input to take.
class MonitorOptionsTest : public ::testing::Test {
protected:
    MonitorOptionsTest() { fake.AddInput({"In A"}); }

    // Runs `args` while `play` plays on the input once this run has started it.
    Outcome Execute(const Args& args, const std::function<void()>& play = {}) {
        // Read before the run begins. The fake's call log keeps the starts of earlier runs, so a
        // count taken later could already include this run's start, and the player would then poll
        // on for a start that never comes.
        const std::size_t startsBefore = Starts(fake);
        // RunCommandLine returns only when the run is over, so the messages have to come from a
        // second thread. Without a `play` this thread ends at once, and rows that never start an
        // input do not sit through PlayWhenStarted's 2000 polls.
        std::thread device([&] {
            if (play) PlayWhenStarted(fake, play, startsBefore);
        });
        Outcome outcome = RunCommandLine(args);
        // The thread's lambda holds references to `play` and `startsBefore`, so it must end before
        // this function returns. Destroying a thread that was not joined would also terminate the
        // program.
        device.join();
        return outcome;
    }
    // Counts over the whole call log, earlier runs of the same test included, unless the test
    // clears it.
    std::size_t Calls(const std::string& name) const {
        const auto names = fake.CallNames();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }

    // Must stay declared above `use`, which is built from a reference to it: members are
    // constructed in this order and destroyed in reverse, so the fake outlives the scope that
    // refers to it.
    FakeMidiServices fake;
    ScopedMidiServices use{fake};
};

TEST_F(MonitorOptionsTest, BadOptionsSayWhyAndOpenNothing) {
    const struct {
        Args args;
        std::string says;
    } rows[] = {
        {{"--monitor", "--format", "hex"}, "--format takes line, decoded or both, not \"hex\""},
        {{"--monitor", "--format"}, "--format needs a FORMAT"},
        {{"--monitor", "--decode", "--format", "line"}, "--format or --decode given twice"},
        {{"--monitor", "--only", "notes"}, "--only: no kind \"notes\"; the kinds are note,"},
        {{"--monitor", "--only", "note,,cc"}, "--only: no kind \"\""},
        {{"--monitor", "--only"}, "--only needs KINDS"},
        {{"--monitor", "--only", "cc", "--only", "pc"}, "--only given twice"},
        {{"--monitor", "--channel", "0"}, "--channel takes channels 1 to 16"},
        {{"--monitor", "--channel", "17"}, "not \"17\""},
        {{"--monitor", "--channel", "1,x"}, "not \"x\""},
        {{"--monitor", "--channel"}, "--channel needs N[,N...]"},
        {{"--monitor", "--record"}, "--record needs a FILE"},
        {{"--decode"}, "need --monitor"},
        {{"--show-clock"}, "need --monitor"},
        {{"--record", "x.mid"}, "need --monitor"},
        {{"--list", "--decode"}, "--list takes no other option"},
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        const Outcome outcome = Execute(row.args);
        EXPECT_EQ(outcome.status, kExitBadInput);
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
        // The log is not cleared between rows, so zero here means that neither this row nor an
        // earlier one opened the input.
        EXPECT_EQ(Calls("midiInOpen"), 0u);
    }
    // A file that cannot be made: a failure of its own, before any device is opened.
    const Outcome outcome = Execute({"--monitor", "--record", "/nonexistent/dir/x.mid"});
    // These arguments parse, so the status comes from cli::Run; a parse error would have ended as
    // kExitBadInput in RunCommandLine.
    EXPECT_EQ(outcome.status, kExitFailed);
    EXPECT_NE(outcome.err.find("--record: "), std::string::npos) << outcome.err;
    EXPECT_EQ(Calls("midiInOpen"), 0u);
}

TEST(MonitorOptions, ReadTheFormatTheFiltersAndTheFile) {
    using F = MessageFilter;
    const struct {
        Args args;
        Options::Format format;
        // Bit masks, 0 where the option was not given. Channel n sets bit n - 1, so "1,16,10"
        // gives 0x0001 + 0x8000 + 0x0200 = 0x8201, whatever order the channels come in.
        std::uint16_t kinds, channels;
        bool showClock;
    } rows[] = {
        {{"--monitor"}, Options::Format::kLine, 0, 0, false},
        {{"--monitor", "--decode"}, Options::Format::kBoth, 0, 0, false},
        {{"--monitor", "--format", "decoded"}, Options::Format::kDecoded, 0, 0, false},
        {{"--monitor", "--only", "note,cc,sysex"},
         Options::Format::kLine,
         F::Bit(MessageKind::kNote) | F::Bit(MessageKind::kControl) | F::Bit(MessageKind::kSysex),
         0,
         false},
        {{"--monitor", "--channel", "1,16,10"}, Options::Format::kLine, 0, 0x8201, false},
        {{"--monitor", "--show-clock"}, Options::Format::kLine, 0, 0, true},
        // Asking for clock or sensing lets them through the input's filter.
        {{"--monitor", "--only", "clock"},
         Options::Format::kLine,
         F::Bit(MessageKind::kClock),
         0,
         true},
        {{"--monitor", "--only", "sensing"},
         Options::Format::kLine,
         F::Bit(MessageKind::kSensing),
         0,
         true},
    };
    for (const auto& row : rows) {
        auto parsed = ParseOptions(row.args);
        // An assertion that ends the test, because std::get<Options> below would throw if the
        // variant held an error message.
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
        const Options& options = std::get<Options>(parsed);
        // The format is optional in the parsed options; left unset it counts as kLine, which is
        // what the rows without a format option expect.
        EXPECT_EQ(options.format.value_or(Options::Format::kLine), row.format) << row.args.back();
        EXPECT_EQ(options.onlyKinds, row.kinds) << row.args.back();
        EXPECT_EQ(options.channels, row.channels) << row.args.back();
        EXPECT_EQ(options.showClock, row.showClock) << row.args.back();
    }
    for (const char* option :
         {"--decode", "--format", "--only", "--channel", "--show-clock", "--record"})
        EXPECT_NE(std::string(kHelpText).find(option), std::string::npos) << option;
}

// Every status byte has one kind, and the kinds --only names cover them all.
TEST(MonitorOptions, EveryStatusHasTheKindItsNameSays) {
    // Channel messages are sampled with various low nibbles (9F, D5, B3, EF), as the channel must
    // not change the kind. A0 and D5 share one kind, and bytes without a kind of their own fall to
    // kOther: F4, F9, a lone F7, and 40, which is no status at all.
    const struct {
        std::uint8_t status;
        MessageKind kind;
    } rows[] = {
        {0x80, MessageKind::kNote},      {0x9F, MessageKind::kNote},
        {0xA0, MessageKind::kPressure},  {0xD5, MessageKind::kPressure},
        {0xB3, MessageKind::kControl},   {0xC0, MessageKind::kProgram},
        {0xEF, MessageKind::kBend},      {0xF0, MessageKind::kSysex},
        {0xF1, MessageKind::kCommon},    {0xF2, MessageKind::kCommon},
        {0xF3, MessageKind::kCommon},    {0xF6, MessageKind::kCommon},
        {0xF8, MessageKind::kClock},     {0xFA, MessageKind::kTransport},
        {0xFC, MessageKind::kTransport}, {0xFE, MessageKind::kSensing},
        {0xFF, MessageKind::kReset},     {0xF4, MessageKind::kOther},
        {0xF9, MessageKind::kOther},     {0xF7, MessageKind::kOther},
        {0x40, MessageKind::kOther},
    };
    for (const auto& row : rows) {
        TMyMidiEvent event;
        event.MidiMessage = row.status;
        // The cast makes a failure print a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(KindOf(event), row.kind) << static_cast<int>(row.status);
    }
}

TEST_F(MonitorOptionsTest, DecodePrintsTheLineTheTimeSinceThePreviousAndTheDecodedText) {
    const Outcome outcome = Execute({"--monitor", "--decode", "--for", "0.5"}, [this] {
        fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x64), 5);
        fake.SendShort(0, 0xF8, 6);  // hidden: no line, but its time counts
        fake.SendShort(0, PackShortMessage(0xB3, 0x07, 0x64), 17);
        fake.SendSysex(0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 20);
    });
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
    // Each line is the plain line, the time and the decoded text, parted by tabs. The time runs
    // from the previous printed line: 17 - 5 = 12 ms across the hidden F8 at 6, then 20 - 17 = 3
    // ms; the first line shows its own stamp, 5. The plain line has the stamp in hex, so 17 reads
    // 00000011.
    EXPECT_EQ(Lines(outcome.out),
              (std::vector<std::string>{
                  "00000005   90       3C    64     Note On\t+5 ms\tNote On ch 1 note C4 (60) "
                  "velocity 100",
                  "00000011   B3       07    64     Control Change\t+12 ms\tControl Change ch 4 "
                  "controller 7 (Volume) value 100",
                  "Sysex (6): F0 7E 7F 06 01 F7\t+3 ms\tSystem Exclusive 6 bytes universal "
                  "non-real-time (0x7E) device 127 (all) sub-ID 06 01 General Information: "
                  "Identity Request",
              }));
}

// The filters print less but count the same: printed + filtered + lost = received, and the
// summary says how many were filtered. --show-clock prints F8 and FE instead of hiding them.
TEST_F(MonitorOptionsTest, FiltersPrintLessButEveryMessageIsCounted) {
    // The same eight messages are played for every row. The "printed" notes beside them hold for
    // the row with `--only note,cc --channel 1`.
    auto play = [this] {
        fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x64), 1);  // ch 1 note: printed
        fake.SendShort(0, PackShortMessage(0x91, 0x3C, 0x64), 2);  // ch 2 note
        fake.SendShort(0, PackShortMessage(0xB0, 0x07, 0x64), 3);  // ch 1 cc: printed
        fake.SendShort(0, PackShortMessage(0xC0, 0x05), 4);        // ch 1 pc
        fake.SendShort(0, 0xF8, 5);                                // clock
        fake.SendShort(0, 0xFE, 6);                                // sensing
        fake.SendSysex(0, {0xF0, 0x7D, 0x01, 0xF7}, 7);            // sysex
        fake.SendShort(0, PackShortMessage(0x80, 0x3C, 0x00), 8);  // ch 1 note: printed
    };
    const struct {
        Args filters;
        // `received` leaves out what the input's filter hides: 8 - 2 = 6 without F8 and FE, but 8
        // with --show-clock or when --only names clock. The rest is printed or filtered:
        // `--channel 1` prints 90, B0, C0 and 80 and filters 91 and the sysex, 4 + 2 = 6. A sysex
        // block has no channel, so `--only sysex --channel 2` still prints it, 1 + 5 = 6.
        std::size_t printed, received;
        std::string summary;
    } rows[] = {
        {{}, 6, 6, "6 messages, 0 lost (0 bytes of sysex lost); hidden by the filter: 1 F8"},
        {{"--show-clock"}, 8, 8, "hidden by the filter: 0 F8 (Timing Clock), 0 FE"},
        {{"--only", "note,cc", "--channel", "1"}, 3, 6, "; 3 filtered out by --only/--channel"},
        {{"--channel", "1"}, 4, 6, "; 2 filtered out"},  // system messages need --only
        {{"--only", "clock,sysex"}, 2, 8, "; 6 filtered out"},
        {{"--only", "sysex", "--channel", "2"}, 1, 6, "; 5 filtered out"},
    };
    for (const auto& row : rows) {
        Args args{"--monitor", "--for", "0.4"};
        args.insert(args.end(), row.filters.begin(), row.filters.end());
        SCOPED_TRACE(row.summary);
        const Outcome outcome = Execute(args, play);
        // Hidden and filtered messages are no loss, so the run still ends with kExitOk.
        EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
        // A sysex block takes one line like any other message, so lines can be counted as
        // messages.
        EXPECT_EQ(Lines(outcome.out).size(), row.printed) << outcome.out;
        EXPECT_NE(outcome.err.find(std::to_string(row.received) + " messages, 0 lost"),
                  std::string::npos)
            << outcome.err;
        EXPECT_NE(outcome.err.find(row.summary), std::string::npos) << outcome.err;
    }
}

// --monitor finds an input by its whole name, the name the record holds (31 characters), or a
// part of either that only one input has; a part that several have lists just those.
TEST(MonitorNames, FindTheInputByAnyOfItsNames) {
    // A fake of its own rather than the fixture's, since the names and their order matter here.
    // The first two differ only in 20 and 21, which lie within the 31 characters of the record's
    // name, so even the cut name tells them apart.
    FakeMidiServices fake;
    ScopedMidiServices use{fake};
    fake.AddInput({"a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out"});
    fake.AddInput({"a2j_USB_MIDI_Keyboard_21_capture_MIDI_1:out"});
    fake.AddInput({"Pads"});
    const struct {
        std::string wanted;
        int device;  // -1: status 2
    } rows[] = {
        {"a2j_USB_MIDI_Keyboard_21_capture_MIDI_1:out", 1},
        {"a2j_USB_MIDI_Keyboard_20_captur", 0},  // the record's name
        {"Keyboard_21", 1},
        {"pads", 2},
        {"Keyboard", -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.wanted);
        // Without this, an open left in the log by an earlier row would pass for this row's.
        fake.ClearCalls();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // Every row parses, since a name is looked up only when the run begins. The parsed options
        // are a temporary that lives until Run returns.
        const int status = cli::Run(
            std::get<Options>(ParseOptions({"--monitor", row.wanted, "--for", "0.05"})), out, err);
        // Read before closing, as a tmpfile is deleted when it is closed.
        const std::string errors = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        // Stays -1 when no input was opened, which is what the ambiguous row expects.
        int opened = -1;
        for (const auto& call : fake.Calls())
            if (call.name == "midiInOpen") opened = static_cast<int>(call.arg);
        EXPECT_EQ(opened, row.device) << errors;
        // The checks below are for the ambiguous name alone; their text quotes "Keyboard", the one
        // row with device -1.
        if (row.device >= 0) continue;
        EXPECT_EQ(status, kExitBadInput);
        EXPECT_NE(errors.find("\"Keyboard\" names more than one input; the inputs are:\n"
                              "  0  a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out\n"
                              "  1  a2j_USB_MIDI_Keyboard_21_capture_MIDI_1:out\n"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find("Pads"), std::string::npos) << errors;
    }
}

}  // namespace
}  // namespace traqueta::cli
