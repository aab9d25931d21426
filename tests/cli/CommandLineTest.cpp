// The command line on the fake devices: every option and every kind of bad input, what is
// printed, what is sent, and a monitor that ends on --for or on SIGTERM (Ctrl+C on Windows)
// with its summary.
#include "cli/CommandLine.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli/HexMessages.h"
#include "cli/WakeUps.h"
#include "midi/MidiType.h"
#include "monitor/Monprocs.h"
#include "platform/ShortMessage.h"
#include "platform/backends/fake/FakeMidiServices.h"
#include "tests/cli/CommandLineRun.h"

namespace traqueta::cli {
namespace {

using namespace traqueta::cli::test;

// The stop a user asks for: SIGTERM; on Windows the console's Ctrl+C, which reaches no process
// under wine without a console: the run is told as the console's handler tells it.
void AskToStop() {
#ifdef _WIN32
    WakeUps::AskStop();
#else
    kill(getpid(), SIGTERM);
#endif
}

// A pipe whose reader has gone away.
std::FILE* WidowedPipe() {
    int ends[2] = {-1, -1};
#ifdef _WIN32
    if (_pipe(ends, 4096, _O_BINARY) != 0) return nullptr;
    _close(ends[0]);
    return _fdopen(ends[1], "wb");
#else
    if (pipe(ends) != 0) return nullptr;
    close(ends[0]);
    return fdopen(ends[1], "w");
#endif
}

// Two inputs and two outputs; "In" names both inputs.
class CommandLineTest : public ::testing::Test {
protected:
    CommandLineTest() {
        fake.AddInput({"In A"});
        fake.AddInput({"In B"});
        fake.AddOutput({"Out A"});
        fake.AddOutput({"Out B"});
    }

    // As main() runs it, with the output captured.
    Outcome Execute(const Args& args) { return RunCommandLine(args); }

    bool Called(const std::string& name) const {
        const auto names = fake.CallNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    FakeMidiServices fake;
    ScopedMidiServices use{fake};
};

struct ErrorRow {
    Args args;
    std::string says;  // part of the message
};

TEST_F(CommandLineTest, BadInputNamesTheProblemAndTheChoicesAndTouchesNoDevice) {
    const ErrorRow rows[] = {
        {{"--bogus"}, "unknown option \"--bogus\"; the options are --list, --monitor"},
        {{"stray"}, "unexpected argument \"stray\""},
        {{"--monitor", "In C"}, "no input \"In C\"; the inputs are:\n  0  In A\n  1  In B\n"},
        {{"--monitor", "2"}, "no input number 2; the inputs are:\n  0  In A\n"},
        {{"--monitor", "In"}, "\"In\" names more than one input; the inputs are:"},
        {{"--send", "Out C", "90", "3C", "40"},
         "no output \"Out C\"; the outputs are:\n  0  Out A"},
        {{"--send", "0", "9G"}, "bad hex \"9G\""},
        {{"--send", "0", "903"}, "bad hex \"903\""},
        {{"--send", "0", "90", "3C", "40", "3C", "00"}, "lone data byte at byte 4 (3C)"},
        {{"--send", "0", "F0", "7E", "7F"}, "unterminated sysex starting at byte 1 (F0)"},
        {{"--send", "0", "F0", "7E", "90", "F7"}, "unterminated sysex"},
        {{"--send", "0", "90", "3C"}, "message at byte 1 (90) is cut short"},
        {{"--send", "0", "F7"}, "F7 at byte 1 (F7) ends no system-exclusive block"},
        {{"--send", "0", "F4"}, "undefined status at byte 1 (F4)"},
        {{"--send", "0"}, "--send needs the bytes in hex after OUTPUT"},
        {{"--send"}, "--send needs an OUTPUT"},
        {{"--link", "0"}, "--link needs --monitor"},
        {{"--monitor", "--link"}, "--link needs an OUTPUT"},
        {{"--monitor", "--for", "0"}, "--for needs a positive number of SECONDS, not \"0\""},
        {{"--monitor", "--for", "2s"}, "--for needs a positive number of SECONDS, not \"2s\""},
        {{"--for", "1"}, "--for needs --monitor"},
        {{"--list", "--monitor"}, "--list takes no other option"},
        {{"--monitor", "--monitor"}, "--monitor given twice"},
        // Single-dash arguments: only the window's toolkit's own, and only for the window.
        {{"--monitor", "-1"}, "no input number -1; the inputs are numbered from 0"},
        {{"-x", "--send", "0", "90", "3C", "40"}, "unknown option \"-x\"; the options are"},
        {{"-l"}, "unknown option \"-l\""},
        {{"--monitor", "In A", "-style", "fusion"},
         "\"-style\" is an option of the window, which the command line does not open"},
        {{"--list", "-reverse"}, "\"-reverse\" is an option of the window"},
        {{"-platform"}, "-platform needs a value"},
        // Beyond what a steady clock can add to its start.
        {{"--monitor", "--for", "1e10"}, "--for takes at most 1e9 SECONDS"},
    };
    for (const ErrorRow& row : rows) {
        std::string joined;
        for (const auto& a : row.args) joined += a + " ";
        SCOPED_TRACE(joined);
        fake.ClearCalls();
        const Outcome outcome = Execute(row.args);
        EXPECT_EQ(outcome.status, kExitBadInput);
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(Called("midiOutOpen"));
        EXPECT_FALSE(Called("midiInOpen"));
    }
}

// Devices of a system that was there but did not answer are unknown, not missing: a device
// that is not found is then a failure (1), not bad input (2), and a list is not whole.
TEST_F(CommandLineTest, ASystemThatDidNotAnswerIsNoBadInput) {
    struct SilentFake : FakeMidiServices {
        const char* SilentSystem() override { return "the X server"; }
    } silent;
    silent.AddInput({"In A"});
    silent.AddOutput({"Out A"});
    ScopedMidiServices useSilent(silent);
    const struct {
        Args args;
        int status;
    } rows[] = {
        {{"--list"}, kExitFailed},
        {{"--monitor", "In Z"}, kExitFailed},
        {{"--send", "Out Z", "90", "3C", "40"}, kExitFailed},
        {{"--monitor", "In A", "--for", "0.1"}, kExitOk},  // found all the same
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args[row.args.size() > 1 ? 1 : 0]);
        const Outcome outcome = Execute(row.args);
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        const bool said = outcome.err.find("the X server does not answer") != std::string::npos;
        EXPECT_EQ(said, row.status == kExitFailed) << outcome.err;
    }
    EXPECT_TRUE(silent.ShortMessages(0).empty());
    EXPECT_EQ(Execute({"--list"}).out, "Inputs:\n  0  In A\nOutputs:\n  0  Out A\n");
}

TEST(CommandLineOptions, ChooseTheWindowHelpVersionOrARun) {
    struct Row {
        Args args;
        Options::Action action;
    };
    const Row rows[] = {
        {{}, Options::Action::kWindow},
        {{"-platform", "offscreen"}, Options::Action::kWindow},  // the toolkit's own
        {{"-style=fusion", "-reverse", "-qwindowgeometry", "769x525+0+0"},
         Options::Action::kWindow},
        {{"--help"}, Options::Action::kHelp},
        {{"-h"}, Options::Action::kHelp},
        {{"--monitor", "--for", "1e9"}, Options::Action::kRun},
        {{"--version"}, Options::Action::kVersion},
        {{"-v"}, Options::Action::kVersion},
        {{"--list"}, Options::Action::kList},
        {{"--monitor"}, Options::Action::kRun},
        {{"--send", "0", "90", "3C", "40"}, Options::Action::kRun},
    };
    for (const Row& row : rows) {
        auto parsed = ParseOptions(row.args);
        ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<Options>(parsed).action, row.action);
    }
    const Options full = std::get<Options>(ParseOptions(
        {"--monitor", "In B", "--link", "Out A", "--send", "1", "F0", "01", "F7", "--for", "2.5"}));
    EXPECT_EQ(full.input, "In B");
    EXPECT_EQ(full.link, "Out A");
    EXPECT_EQ(full.sendTo, "1");
    EXPECT_EQ(full.sendHex, (Args{"F0", "01", "F7"}));
    EXPECT_EQ(full.seconds, 2.5);
    for (const char* option :
         {"--list", "--monitor", "--link", "--send", "--for", "--help", "--version"})
        EXPECT_NE(std::string(kHelpText).find(option), std::string::npos) << option;
}

TEST(CommandLineHex, SplitsIntoCompleteMessagesAndBlocks) {
    auto parsed = ParseHexMessages(
        {"90", "3c", "40", "0xC005", "F0", "7E", "7F", "06", "01", "F7", "F8", "F2", "10", "02"});
    ASSERT_TRUE(std::holds_alternative<std::vector<OutgoingMessage>>(parsed));
    std::vector<std::vector<std::uint8_t>> bytes;
    for (const auto& m : std::get<0>(parsed)) bytes.push_back(m.bytes);
    EXPECT_EQ(bytes, (std::vector<std::vector<std::uint8_t>>{{0x90, 0x3C, 0x40},
                                                             {0xC0, 0x05},
                                                             {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                                             {0xF8},
                                                             {0xF2, 0x10, 0x02}}));
}

TEST_F(CommandLineTest, ListNumbersTheDevicesAsTheListsShowThem) {
    const Outcome outcome = Execute({"--list"});
    EXPECT_EQ(outcome.status, kExitOk);
    EXPECT_EQ(outcome.out, "Inputs:\n  0  In A\n  1  In B\nOutputs:\n  0  Out A\n  1  Out B\n");
}

TEST_F(CommandLineTest, SendPutsEveryMessageOutInOrderAndClosesWithEveryBlockBack) {
    const Outcome outcome =
        Execute({"--send", "Out B", "90", "3C", "40", "F0", "7E", "7F", "06", "01", "F7", "C005"});
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
    fake.WaitIdle();
    EXPECT_EQ(fake.ShortMessages(1), (std::vector<DWORD>{PackShortMessage(0x90, 0x3C, 0x40),
                                                         PackShortMessage(0xC0, 0x05, 0)}));
    EXPECT_EQ(fake.LongMessages(1),
              (std::vector<std::vector<std::uint8_t>>{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}));
    EXPECT_TRUE(fake.ShortMessages(0).empty());
    EXPECT_TRUE(Called("midiOutClose"));
    EXPECT_EQ(fake.PendingOutputHeaders(1), 0u);
    EXPECT_NE(outcome.err.find("3 message(s) sent"), std::string::npos) << outcome.err;
}

// A block counts as sent only once the system handed it back done: with the output keeping
// them, the short message is sent and the blocks are said as handed over but not confirmed.
TEST_F(CommandLineTest, SendCountsABlockOnlyOnceTheSystemHandsItBackDone) {
    fake.HoldOutputDone(true);
    const Outcome outcome =
        Execute({"--send", "Out A", "F0", "01", "F7", "90", "3C", "40", "F0", "02", "F7"});
    EXPECT_EQ(outcome.status, kExitFailed) << outcome.err;
    EXPECT_NE(outcome.err.find("did not confirm 2 block(s)"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("1 message(s) sent, 2 more handed over but not confirmed"),
              std::string::npos)
        << outcome.err;
}

TEST_F(CommandLineTest, MonitorPrintsThePanesLinesAndSummarisesWhatWasHidden) {
    std::thread device([this] {
        PlayWhenStarted(fake, [this] {
            fake.SendShort(1, PackShortMessage(0x90, 0x3C, 0x64), 5);
            for (int i = 0; i < 5; ++i) fake.SendShort(1, 0xF8, 6);
            fake.SendShort(1, 0xFE, 7);
            fake.SendSysex(1, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, 8);
            fake.SendShort(1, PackShortMessage(0x80, 0x3C, 0x00), 9);
        });
    });
    const Outcome outcome = Execute({"--monitor", "In B", "--link", "Out A", "--for", "0.6"});
    device.join();
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;

    auto line = [](std::uint8_t s, std::uint8_t d1, std::uint8_t d2, std::uint32_t t) {
        TMyMidiEvent e;
        e.MidiMessage = s;
        e.Data1 = d1;
        e.Data2 = d2;
        e.Time = t;
        std::string text = MidiEventToMonitorText(e);
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
        return text.substr(text.find_first_not_of(' ')) + "\n";
    };
    EXPECT_EQ(outcome.out, line(0x90, 0x3C, 0x64, 5) + "Sysex (6): F0 7E 7F 06 01 F7\n" +
                               line(0x80, 0x3C, 0x00, 9));
    EXPECT_NE(outcome.err.find("3 messages, 0 lost (0 bytes of sysex lost); hidden by the "
                               "filter: 5 F8 (Timing Clock), 1 FE (Active Sensing)"),
              std::string::npos)
        << outcome.err;
    // LINK: forwarded unchanged, and the output closed with its block back.
    fake.WaitIdle();
    EXPECT_EQ(fake.ShortMessages(0), (std::vector<DWORD>{PackShortMessage(0x90, 0x3C, 0x64),
                                                         PackShortMessage(0x80, 0x3C, 0x00)}));
    EXPECT_EQ(fake.LongMessages(0).size(), 1u);
    EXPECT_TRUE(Called("midiOutClose"));
    EXPECT_TRUE(Called("midiInClose"));
}

TEST_F(CommandLineTest, SigtermEndsAMonitorCleanlyWithItsSummary) {
    std::thread device([this] {
        PlayWhenStarted(fake, [this] {
            fake.SendShort(0, PackShortMessage(0xB0, 7, 100), 1);
            fake.WaitIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            AskToStop();
        });
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Execute({"--monitor"});  // the first input, no time limit
    device.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
    EXPECT_NE(outcome.out.find("Control Change"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("1 messages, 0 lost"), std::string::npos) << outcome.err;
    EXPECT_TRUE(Called("midiInClose"));
}

// The system dropped messages without saying how many: the summary's count is a lower bound
// and says so, and the run ends as one that lost messages.
TEST_F(CommandLineTest, ALossOfUnknownSizeIsSummedUpAsALowerBound) {
    std::thread device([this] {
        PlayWhenStarted(fake, [this] {
            fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x64), 1);
            fake.SendUncountedLoss(0);
            fake.SendShort(0, PackShortMessage(0x80, 0x3C, 0x00), 3);
        });
    });
    const Outcome outcome = Execute({"--monitor", "In A", "--for", "1.5"});
    device.join();
    EXPECT_EQ(outcome.status, kExitLost) << outcome.err;
    EXPECT_NE(outcome.err.find("2 messages, at least 1 lost (0 bytes of sysex lost)"),
              std::string::npos)
        << outcome.err;
}

// A block that ended without F7 prints as any block does; the summary counts it apart and the
// run ends as one that lost something.
TEST_F(CommandLineTest, ABlockThatEndedWithoutF7IsSummedUp) {
    std::thread device([this] {
        PlayWhenStarted(fake, [this] {
            fake.SendSysex(0, {0xF0, 0x43, 0xF7}, 1);
            fake.SendSysex(0, {0xF0, 0x43, 0x10}, 2);  // the rest never came
            fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x64), 3);
        });
    });
    const Outcome outcome = Execute({"--monitor", "In A", "--for", "1.5"});
    device.join();
    EXPECT_EQ(outcome.status, kExitLost) << outcome.err;
    EXPECT_NE(outcome.out.find("Sysex (3): F0 43 10\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("3 messages, 0 lost (0 bytes of sysex lost)"), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("; 1 sysex block(s) ended without F7"), std::string::npos)
        << outcome.err;
}

// Where the lines go decides the end: a reader that went away ends the run quietly (status 0),
// any other failure to write is a failure (1) with the system's reason; either way the summary
// counts as messages only the lines that reached the output, and says how many did not.
TEST_F(CommandLineTest, AnOutputThatCannotBeWrittenIsSaidAndOnlyWrittenLinesCount) {
    struct Row {
        const char* what;
        std::function<std::FILE*()> open;
        int status;
        const char* says;  // besides the summary
        const char* summary;
    };
#ifdef _WIN32
    // Under wine, a path from the root is the Unix one: its full device is there to be had.
    const char* kNull = "NUL";
#else
    const char* kNull = "/dev/null";
#endif
    const Row rows[] = {
        {"a full disk", [] { return std::fopen("/dev/full", "w"); }, kExitFailed,
         "cannot write the output: No space left on device",
         "0 messages, 0 lost (0 bytes of sysex lost), 3 not written (No space left on device)"},
        {"a closed pipe", [] { return WidowedPipe(); }, kExitOk, "the output was closed",
         "0 messages, 0 lost (0 bytes of sysex lost), 3 not written (Broken pipe)"},
        {"a descriptor open for reading", [&] { return std::fopen(kNull, "r"); }, kExitFailed,
         "cannot write the output: Bad file descriptor", "0 messages, 0 lost"},
        {"a file", [] { return std::tmpfile(); }, kExitOk, "", "3 messages, 0 lost (0 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::FILE* out = row.open();
#ifdef _WIN32
        // Real Windows has no full device.
        if (!out && std::string(row.what) == "a full disk") continue;
#endif
        ASSERT_NE(out, nullptr);
        std::FILE* err = std::tmpfile();
        const std::size_t startsBefore = Starts(fake);
        std::thread device([this, startsBefore] {
            PlayWhenStarted(
                fake,
                [this] {
                    for (std::uint8_t key = 60; key < 63; ++key)
                        fake.SendShort(0, PackShortMessage(0x90, key, 0x40), key);
                },
                startsBefore);
        });
        // Long enough for a loaded machine; a failed output ends the run at once.
        auto parsed = ParseOptions({"--monitor", "In A", "--for", "2"});
        const int status = cli::Run(std::get<Options>(parsed), out, err);
        device.join();
        const std::string said = ReadAll(err);
        EXPECT_EQ(status, row.status) << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
        EXPECT_NE(said.find(row.summary), std::string::npos) << said;
        if (std::string(row.what) == "a file") {
            const std::string text = ReadAll(out);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
        }
        std::fclose(out);
        std::fclose(err);
        fake.ClearCalls();
    }
}

TEST_F(CommandLineTest, AnInputThatGoesAwayEndsTheMonitor) {
    std::thread device(
        [this] { PlayWhenStarted(fake, [this] { fake.SetInputPresent(0, false); }); });
    const Outcome outcome = Execute({"--monitor", "In A", "--for", "30"});
    device.join();
    EXPECT_EQ(outcome.status, kExitOk);
    EXPECT_NE(outcome.err.find("input \"In A\" went away"), std::string::npos) << outcome.err;
}

// --link has the window's feedback guard. Here the fake's output 0 is wired back to its input
// 0 with a lag (a thread copies each short message sent after `lag`), or an honest source sends
// one message again and again: a loop stops the forwarding and says so (status 1, the monitor
// goes on), the honest source is forwarded whole and in order.
TEST_F(CommandLineTest, LinkStopsALoopButForwardsASourceThatRepeatsItself) {
    using namespace std::chrono_literals;
    struct Row {
        const char* what;
        std::chrono::milliseconds lag;  // 0: no wiring; an honest source instead
    };
    for (const Row row : {Row{"a loop of 5 ms", 5ms}, Row{"a loop of 40 ms", 40ms},
                          Row{"B0 07 64 400 times at 200 a second", 0ms}}) {
        SCOPED_TRACE(row.what);
        fake.ClearCalls();
        const std::size_t before = fake.ShortMessages(0).size();
        std::atomic<bool> done{false};
        std::thread device([&] {
            PlayWhenStarted(fake, [&] {
                const auto start = std::chrono::steady_clock::now();
                const auto stamp = [&] {
                    return std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                        .count();
                };
                if (row.lag == 0ms) {
                    // Stamped as a steady sender's (every 5 ms), however this thread is
                    // scheduled: the guard reads the stamps, and a sender that really paused
                    // mid-test could pass for our own output coming back.
                    for (int i = 0; i < 400 && !done; ++i) {
                        fake.SendShort(0, PackShortMessage(0xB0, 0x07, 0x64), 5 * i);
                        std::this_thread::sleep_for(5ms);
                    }
                    return;
                }
                fake.SendShort(0, PackShortMessage(0x90, 0x3C, 0x64), stamp());
                std::size_t copied = before;
                while (!done) {
                    const std::vector<DWORD> sent = fake.ShortMessages(0);
                    if (sent.size() == copied) {
                        std::this_thread::sleep_for(1ms);
                        continue;
                    }
                    std::this_thread::sleep_for(row.lag);
                    for (; copied < sent.size(); ++copied) fake.SendShort(0, sent[copied], stamp());
                }
            });
        });
        auto parsed = ParseOptions({"--monitor", "In A", "--link", "Out A", "--for", "3"});
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = cli::Run(std::get<Options>(parsed), out, err);
        done = true;
        device.join();
        const std::string said = ReadAll(err);
        std::fclose(out);
        std::fclose(err);
        const std::vector<DWORD> all = fake.ShortMessages(0);
        const std::vector<DWORD> forwarded(all.begin() + static_cast<std::ptrdiff_t>(before),
                                           all.end());
        if (row.lag == 0ms) {
            EXPECT_EQ(status, kExitOk) << said;
            EXPECT_EQ(said.find("--link stopped"), std::string::npos) << said;
            EXPECT_EQ(forwarded, std::vector<DWORD>(400, PackShortMessage(0xB0, 0x07, 0x64)));
        } else {
            EXPECT_EQ(status, kExitFailed) << said;
            EXPECT_NE(said.find("--link stopped: what it forwarded came back to the input"),
                      std::string::npos)
                << said;
            // Stopped before the run's end: unguarded, the loop goes round 3 s / lag times.
            EXPECT_LT(forwarded.size(), static_cast<std::size_t>(3000ms / row.lag)) << said;
        }
    }
}

}  // namespace
}  // namespace traqueta::cli
