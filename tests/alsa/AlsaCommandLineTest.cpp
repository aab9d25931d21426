// The command line on a virmidi cable of the virtual machine's sequencer: a burst written at
// once into the cable (a kernel client at memory speed) into a program held still overflows
// the sequencer's queue for our reader, which then empties the queue and says only that it
// did. The summary's count is then a lower bound and says so (exit 3). Two more bursts into the
// running program: whatever arrives, every line that came is in the order sent, and the
// summary's messages are the lines printed. A block cut short on the wire is summed up apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/alsa/AlsaHarness.h"
#include "tests/support/WaitUntil.h"

namespace traqueta::test {
namespace {

using namespace std::chrono_literals;

// Message i of a burst carries i: status 0x90 | (i >> 14), then i >> 7 and i, 7 bits each.
Bytes NumberedBurst(int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), {static_cast<std::uint8_t>(0x90 | (i >> 14 & 0xF)),
                                   static_cast<std::uint8_t>(i >> 7 & 0x7F),
                                   static_cast<std::uint8_t>(i & 0x7F)});
    return bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The note written until the program shows it: it reads the cable then.
const Bytes kMarker = {0x9F, 0x7F, 0x7F};

// `traqueta --monitor "VirMIDI 0-0"` with its lines in `out` and its summary in `err`.
pid_t StartMonitor(const std::string& out, const std::string& err) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        execl(TRAQUETA_PROGRAM, TRAQUETA_PROGRAM, "--monitor", "VirMIDI 0-0", nullptr);
        _exit(127);
    }
    return pid;
}

// Until the program shows the marker (the machine is slow to start a program), and a moment
// more for the last markers. False when it never did.
bool WaitUntilItReads(VirmidiCable& cable, const std::string& out) {
    const bool reads = WaitUntil(
        [&] {
            cable.Write(kMarker);
            std::this_thread::sleep_for(300ms);
            return !ReadFile(out).empty();
        },
        60s);
    std::this_thread::sleep_for(500ms);
    return reads;
}

TEST(AlsaCommandLine, ABurstThatOverflowsTheSequencerIsCountedAsALowerBoundAndStaysInOrder) {
    constexpr int kCount = 20'000;
    VirmidiCable cable(0);
    ASSERT_TRUE(cable.Ok());
    const std::string out = "/tmp/tq-alsa-cli-out", err = "/tmp/tq-alsa-cli-err";
    bool overflowed = false;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = StartMonitor(out, err);
        ASSERT_GT(pid, 0);
        const bool subscribed = WaitUntilItReads(cable, out);
        if (subscribed) {
            // The first round the program is held still while the burst comes (its reader,
            // woken at once, may keep up otherwise): the sequencer's queue for it overflows.
            if (round == 0) kill(pid, SIGSTOP);
            std::thread resume([pid, round] {
                std::this_thread::sleep_for(2s);
                if (round == 0) kill(pid, SIGCONT);
            });
            EXPECT_TRUE(cable.Write(NumberedBurst(kCount)));
            resume.join();
            // Until the lines stop coming.
            for (std::string before = "-";;) {
                std::this_thread::sleep_for(1500ms);
                const std::string now = ReadFile(out);
                if (now.size() == before.size()) break;
                before = now;
            }
        }
        kill(pid, SIGTERM);
        int raw = 0;
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(subscribed) << ReadFile(err);
        ASSERT_TRUE(WIFEXITED(raw));
        const int status = WEXITSTATUS(raw);

        std::istringstream lines(ReadFile(out));
        long previous = -1, shown = 0, markers = 0, disordered = 0;
        for (std::string line; std::getline(lines, line); ++shown) {
            unsigned time = 0, s = 0, d1 = 0, d2 = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "%x %x %x %x", &time, &s, &d1, &d2), 4) << line;
            if (Bytes{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(d1),
                      static_cast<std::uint8_t>(d2)} == kMarker) {
                ++markers;
                continue;
            }
            const long index = static_cast<long>((s & 0xF) << 14 | d1 << 7 | d2);
            if (index <= previous) {
                ADD_FAILURE() << "#" << index << " after #" << previous;
                ++disordered;
            }
            previous = index;
        }
        const std::string summary = ReadFile(err);
        unsigned long long messages = 0, lost = 0;
        const bool atLeast = summary.find("messages, at least ") != std::string::npos;
        const auto at = summary.find("traqueta: ");
        ASSERT_NE(at, std::string::npos) << summary;
        const char* form = atLeast ? "traqueta: %llu messages, at least %llu lost"
                                   : "traqueta: %llu messages, %llu lost";
        ASSERT_EQ(
            std::sscanf(summary.c_str() + summary.rfind("traqueta: "), form, &messages, &lost), 2)
            << summary;
        const long burst = shown - markers;
        std::cout << "  burst of " << kCount << ": " << burst << " lines, summary "
                  << (atLeast ? "at least " : "") << lost << " lost, status " << status << "\n";
        EXPECT_EQ(messages, static_cast<unsigned long long>(shown));
        EXPECT_EQ(disordered, 0);
        if (burst < kCount) {
            overflowed = true;
            // The run lost messages: where the sequencer dropped them without a count the
            // figure is a lower bound and says so; where our own ring refused them every one
            // is counted.
            EXPECT_GT(lost, 0u) << summary;
            if (atLeast)
                EXPECT_LE(messages + lost, static_cast<unsigned long long>(kCount + markers));
            else
                EXPECT_EQ(messages + lost, static_cast<unsigned long long>(kCount + markers))
                    << summary;
            EXPECT_EQ(status, 3);
        } else {
            EXPECT_EQ(status, 0) << summary;
        }
    }
    EXPECT_TRUE(overflowed) << "no round overflowed: the lower bound was not tried";
}

// A block cut short on the wire (a status byte before its F7) arrives as pieces that look like
// a whole block's: the summary counts it apart and the run ends as one that lost something. A
// whole block of 10,000 bytes, in three pieces, is not counted.
TEST(AlsaCommandLine, ABlockCutShortIsSummedUpAndAWholeOneIsNot) {
    VirmidiCable cable(0);
    ASSERT_TRUE(cable.Ok());
    const std::string out = "/tmp/tq-alsa-cli-cut-out", err = "/tmp/tq-alsa-cli-cut-err";
    const pid_t pid = StartMonitor(out, err);
    ASSERT_GT(pid, 0);
    const bool subscribed = WaitUntilItReads(cable, out);
    auto block = [](std::size_t size, bool withEnd) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 0x70);
        bytes.front() = 0xF0;
        if (withEnd) bytes.back() = 0xF7;
        return bytes;
    };
    if (subscribed) {
        EXPECT_TRUE(cable.Write(block(10'000, true)));
        std::this_thread::sleep_for(500ms);
        Bytes cut = block(5'000, false);
        cut.insert(cut.end(), {0x90, 0x3C, 0x40});
        EXPECT_TRUE(cable.Write(cut));
        EXPECT_TRUE(WaitUntil(
            [&] { return ReadFile(out).find("   90       3C    40") != std::string::npos; }, 20s));
    }
    kill(pid, SIGTERM);
    int raw = 0;
    waitpid(pid, &raw, 0);
    ASSERT_TRUE(subscribed) << ReadFile(err);
    ASSERT_TRUE(WIFEXITED(raw));
    std::istringstream lines(ReadFile(out));
    std::vector<unsigned> pieces;
    for (std::string line; std::getline(lines, line);) {
        unsigned size = 0;
        if (std::sscanf(line.c_str(), "Sysex (%u)", &size) == 1) pieces.push_back(size);
    }
    const std::string summary = ReadFile(err);
    std::cout << "  pieces:";
    for (unsigned size : pieces) std::cout << " " << size;
    std::cout << "\n  " << summary;
    // The whole block: 4,096 + 4,096 + 1,808. The cut one: what the sequencer passed on of it.
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(std::vector<unsigned>(pieces.begin(), pieces.begin() + 3),
              (std::vector<unsigned>{4096, 4096, 1808}));
    EXPECT_NE(summary.find("; 1 sysex block(s) ended without F7"), std::string::npos) << summary;
    EXPECT_EQ(WEXITSTATUS(raw), 3) << summary;
}

}  // namespace
}  // namespace traqueta::test
