// The command-line program (no window, no display) on a private JACK server: a message sent to
// the watched port is printed as the pane's line, --send reaches its port whole, and a flood
// that meets a stalled reader ends with the loss counted in the summary and exit status 3; a
// server that does not answer is said; decoded and filtered lines add up; a --record file reads
// back; and --link, its output wired back to its input, stops forwarding.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackThru.h"

namespace traqueta::test {
namespace {

using namespace std::chrono_literals;

// The program as a child: its standard output a pipe the test reads when it chooses, its
// errors a file.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) : err_(TempPath("cli-err")) {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::vector<std::string> argv{TRAQUETA_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            close(fds[0]);
            execv(raw[0], raw.data());
            _exit(127);
        }
        close(fds[1]);
        close(err);
        out_ = fds[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }
    ~Program() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Reads what the program printed so far; returns the text gathered in all.
    const std::string& Read() {
        char chunk[65536];
        for (ssize_t n; (n = read(out_, chunk, sizeof chunk)) > 0;) out_text_.append(chunk, n);
        return out_text_;
    }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, reading the output meanwhile; -1 when still running after `timeout`.
    int Wait(std::chrono::milliseconds timeout = 20s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (status_ < 0 && std::chrono::steady_clock::now() < until) {
            Read();
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_)
                status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else
                std::this_thread::sleep_for(5ms);
        }
        Read();
        return status_;
    }
    std::string Errors() const { return ReadFile(err_); }

private:
    std::string err_;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string out_text_;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The figures of the summary line: messages, lost, lost bytes.
struct Summary {
    unsigned long long messages = 0, lost = 0, bytes = 0;
    bool found = false;
};
Summary ReadSummary(const std::string& errors) {
    Summary s;
    const auto at = errors.find("traqueta: ");
    for (auto pos = at; pos != std::string::npos; pos = errors.find("traqueta: ", pos + 1))
        if (std::sscanf(errors.c_str() + pos, "traqueta: %llu messages, %llu lost (%llu bytes",
                        &s.messages, &s.lost, &s.bytes) == 3) {
            s.found = true;
            break;
        }
    return s;
}

class CommandLineE2E : public JackSuite {
protected:
    // Starts a monitor of the peer's output and waits until a message reaches it.
    void StartMonitor(JackPeer& peer, std::unique_ptr<Program>& program, int& readyLines) {
        program = std::make_unique<Program>(std::vector<std::string>{"--monitor", peer.OutPort()});
        readyLines = 0;
        const bool shown = WaitUntil(
            [&] {
                peer.Send({0x90, 0x3C, 0x64});
                ++readyLines;
                std::this_thread::sleep_for(100ms);
                return !program->Read().empty();
            },
            15s);
        ASSERT_TRUE(shown) << program->Errors();
        std::this_thread::sleep_for(200ms);  // the last of the ready notes arrives too
    }
};

TEST_F(CommandLineE2E, MonitorPrintsWhatArrivesAndSendDeliversEveryMessageWhole) {
    JackPeer peer("tq-cli");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort(peer.OutPort()));
    std::unique_ptr<Program> monitor;
    int ready = 0;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(peer, monitor, ready));

    Program send({"--send", peer.InPort(), "90", "3C", "40", "F0", "7E", "7F", "06", "01", "F7",
                  "B0", "07", "64"});
    EXPECT_EQ(send.Wait(), 0) << send.Errors();
    const std::vector<Bytes> expected{
        {0x90, 0x3C, 0x40}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0xB0, 0x07, 0x64}};
    std::vector<Bytes> received;  // Received() hands each event over once
    WaitUntil(
        [&] {
            for (auto& event : peer.Received()) received.push_back(std::move(event));
            return received.size() >= expected.size();
        },
        5s);
    EXPECT_EQ(received, expected);

    peer.Send({0xF0, 0x01, 0x02, 0xF7});
    EXPECT_TRUE(WaitUntil(
        [&] { return monitor->Read().find("Sysex (4): F0 01 02 F7") != std::string::npos; }, 5s));
    monitor->Signal(SIGINT);
    EXPECT_EQ(monitor->Wait(), 0) << monitor->Errors();
    const auto lines = Lines(monitor->Read());
    const Summary summary = ReadSummary(monitor->Errors());
    ASSERT_TRUE(summary.found) << monitor->Errors();
    EXPECT_EQ(summary.messages, lines.size());
    EXPECT_EQ(summary.lost, 0u);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_NE(lines[i].find("   90       3C    64     Note On"), std::string::npos) << lines[i];
    EXPECT_EQ(lines.back().substr(lines.back().find("Sysex")), "Sysex (4): F0 01 02 F7");
}

TEST_F(CommandLineE2E, AFloodIntoAStalledReaderEndsWithTheLossCountedAndStatus3) {
    JackPeer peer("tq-cli");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort(peer.OutPort()));
    std::unique_ptr<Program> monitor;
    int ready = 0;
    ASSERT_NO_FATAL_FAILURE(StartMonitor(peer, monitor, ready));
    const std::size_t readyShown = Lines(monitor->Read()).size();

    // Nobody reads the pipe: once it and the program's buffer are full, the program waits in
    // its write while the driver's thread goes on filling the ring.
    constexpr std::uint32_t kCount = 40000;
    peer.StartBurst(kCount, 96000);
    ASSERT_TRUE(WaitUntil([&] { return peer.BurstDone(); }, 20s));
    std::this_thread::sleep_for(300ms);
    // Now read everything, then end it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::size_t seen = 0;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(200ms);
        const std::size_t now = monitor->Read().size();
        if (now == seen) break;
        seen = now;
    }
    monitor->Signal(SIGTERM);
    EXPECT_EQ(monitor->Wait(), 3) << monitor->Errors();
    const Summary summary = ReadSummary(monitor->Errors());
    ASSERT_TRUE(summary.found) << monitor->Errors();
    const auto lines = Lines(monitor->Read());
    EXPECT_GT(summary.lost, 0u);
    EXPECT_EQ(summary.messages, lines.size());
    // Every message is a line or a counted loss; the burst's lines come in order.
    EXPECT_EQ(summary.messages + summary.lost, readyShown + kCount) << monitor->Errors();
    std::uint32_t previous = 0;
    bool first = true;
    for (std::size_t i = readyShown; i < lines.size(); ++i) {
        unsigned time = 0, status = 0, d1 = 0, d2 = 0;
        if (std::sscanf(lines[i].c_str(), "%x %x %x %x", &time, &status, &d1, &d2) != 4) continue;
        const std::uint32_t index =
            JackPeer::BurstIndex(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(d1),
                                 static_cast<std::uint8_t>(d2));
        if (!first) {
            EXPECT_GT(index, previous) << lines[i];
        }
        previous = index;
        first = false;
    }
}

// A server that is there but does not answer (stopped with SIGSTOP) is no missing device and
// no bad input: every request says so and fails, --list too, with nothing sent.
TEST_F(CommandLineE2E, AServerThatDoesNotAnswerIsSaidAndFails) {
    ASSERT_GT(server_->Pid(), 0);
    ASSERT_EQ(kill(server_->Pid(), SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { kill(pid, SIGCONT); }
    } resume{server_->Pid()};
    const std::vector<std::string> requests[] = {
        {"--list"},
        {"--send", "tq-stopped:in", "90", "3C", "40"},
        {"--monitor", "tq-stopped:out", "--for", "1"},
    };
    for (const auto& args : requests) {
        SCOPED_TRACE(args.front());
        Program program(args);
        EXPECT_EQ(program.Wait(30s), 1) << program.Errors();
        EXPECT_NE(program.Errors().find("the JACK server does not answer"), std::string::npos)
            << program.Errors();
    }
}

// Starts `args` (a monitor of the peer's output) and sends Note Ons until a line shows; gives
// how many lines the program printed of them (those sent before it listened are not).
std::size_t StartPrinting(JackPeer& peer, std::unique_ptr<Program>& program,
                          const std::vector<std::string>& args) {
    program = std::make_unique<Program>(args);
    int ready = 0;
    WaitUntil(
        [&] {
            peer.Send({0x90, 0x3C, 0x64});
            ++ready;
            std::this_thread::sleep_for(100ms);
            return !program->Read().empty();
        },
        15s);
    std::this_thread::sleep_for(200ms);  // the last of the ready notes arrives too
    return Lines(program->Read()).size();
}

// A line's tab-separated columns.
std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> columns;
    std::istringstream in(line);
    for (std::string column; std::getline(in, column, '\t');) columns.push_back(column);
    return columns;
}

// --decode prints the decoded text and the time since the previous message beside each line;
// --only and --channel print less, and what they left out is counted: printed + filtered +
// lost = sent.
TEST_F(CommandLineE2E, DecodedAndFilteredLinesWithCountsThatAddUp) {
    JackPeer peer("tq-cli-dec");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort(peer.OutPort()));
    std::unique_ptr<Program> monitor;
    const std::size_t ready = StartPrinting(
        peer, monitor,
        {"--monitor", peer.OutPort(), "--decode", "--only", "note,cc", "--channel", "1"});
    ASSERT_FALSE(monitor->Read().empty()) << monitor->Errors();
    const std::vector<Bytes> sent{{0x91, 0x40, 0x50},       {0xB0, 0x07, 0x64}, {0xC0, 0x05},
                                  {0xF0, 0x7D, 0x01, 0xF7}, {0xE0, 0x00, 0x40}, {0x80, 0x3C, 0x00}};
    for (const Bytes& bytes : sent) {
        peer.Send(bytes);
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(WaitUntil([&] { return Lines(monitor->Read()).size() >= ready + 2; }, 5s));
    monitor->Signal(SIGINT);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->Errors();

    const auto lines = Lines(monitor->Read());
    ASSERT_EQ(lines.size(), ready + 2) << monitor->Read();
    for (const std::string& line : lines) {
        const auto columns = Columns(line);
        ASSERT_EQ(columns.size(), 3u) << line;
        EXPECT_EQ(columns[1].substr(0, 1), "+") << line;
    }
    const auto cc = Columns(lines[lines.size() - 2]);
    EXPECT_NE(cc[0].find("   B0       07    64     Control Change"), std::string::npos);
    EXPECT_EQ(cc[2], "Control Change ch 1 controller 7 (Volume) value 100");
    // The Note On before it on channel 2 was left out, but its time counts: 30 ms apart, less
    // what a period of the server can shift either.
    unsigned long since = 0;
    ASSERT_EQ(std::sscanf(cc[1].c_str(), "+%lu ms", &since), 1) << cc[1];
    EXPECT_GE(since, 15u);
    EXPECT_LE(since, 300u);
    EXPECT_EQ(Columns(lines.back())[2], "Note Off ch 1 note C4 (60) velocity 0");

    const Summary summary = ReadSummary(monitor->Errors());
    ASSERT_TRUE(summary.found) << monitor->Errors();
    unsigned long long filtered = 0;
    const auto at = monitor->Errors().rfind("; ");
    ASSERT_NE(at, std::string::npos) << monitor->Errors();
    ASSERT_EQ(std::sscanf(monitor->Errors().c_str() + at, "; %llu filtered out", &filtered), 1)
        << monitor->Errors();
    EXPECT_EQ(summary.lost, 0u);
    EXPECT_EQ(filtered, 4u);
    EXPECT_EQ(summary.messages, ready + sent.size());
    EXPECT_EQ(lines.size() + filtered + summary.lost, ready + sent.size());
}

// --record writes what arrived as a Standard MIDI File; an independent reader (Debian's
// python3-mido) finds the same messages in the same order, each at its time stamp within 1 ms.
TEST_F(CommandLineE2E, RecordWritesAFileAnIndependentReaderReadsBack) {
    JackPeer peer("tq-cli-rec");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort(peer.OutPort()));
    const std::string file = TempPath("cli-record") + ".mid";
    std::unique_ptr<Program> monitor;
    const std::size_t ready = StartPrinting(
        peer, monitor,
        {"--monitor", peer.OutPort(), "--format", "decoded", "--show-clock", "--record", file});
    ASSERT_FALSE(monitor->Read().empty()) << monitor->Errors();
    std::vector<Bytes> sent(ready, Bytes{0x90, 0x3C, 0x64});
    for (const Bytes& bytes : std::vector<Bytes>{{0x90, 0x40, 0x50},
                                                 {0xF8},
                                                 {0xB3, 0x07, 0x64},
                                                 {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                                 {0xC0, 0x05},
                                                 {0xE1, 0x00, 0x40},
                                                 {0x80, 0x40, 0x00}}) {
        peer.Send(bytes);
        sent.push_back(bytes);
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(WaitUntil([&] { return Lines(monitor->Read()).size() >= sent.size(); }, 5s));
    monitor->Signal(SIGTERM);
    ASSERT_EQ(monitor->Wait(), 0) << monitor->Errors();
    EXPECT_NE(monitor->Errors().find("--record: " + file + " written"), std::string::npos)
        << monitor->Errors();

    // The stamps as the program saw them: the sum of the times since the previous message.
    const auto lines = Lines(monitor->Read());
    ASSERT_EQ(lines.size(), sent.size());
    std::vector<double> stampsMs;
    double total = 0;
    for (const std::string& line : lines) {
        unsigned long since = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "+%lu ms", &since), 1) << line;
        total += static_cast<double>(since);
        stampsMs.push_back(total);
    }

    const std::string command = "/usr/bin/python3 " TRAQUETA_READ_MIDI_FILE " '" + file + "' 2>&1";
    std::FILE* reader = ::popen(command.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    std::string output;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, reader)) > 0;)
        output.append(chunk, n);
    ASSERT_EQ(::pclose(reader), 0) << "the reader failed (is python3-mido installed?):\n" << output;
    std::vector<Bytes> read;
    std::vector<double> readMs;
    for (const std::string& line : Lines(output)) {
        if (line.rfind("type", 0) == 0 || line.find(" meta ") != std::string::npos) continue;
        std::istringstream in(line);
        double micros = 0;
        in >> micros;
        Bytes bytes;
        for (std::string hex; in >> hex;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
        read.push_back(bytes);
        readMs.push_back(micros / 1000);
    }
    EXPECT_EQ(read, sent) << output;
    ASSERT_EQ(readMs.size(), stampsMs.size()) << output;
    for (std::size_t i = 0; i < readMs.size(); ++i)
        EXPECT_NEAR(readMs[i], stampsMs[i], 1.0) << "message " << i << "\n" << output;
    std::remove(file.c_str());
}

// --link with its output wired back to its input through a client that passes each message on
// in the same period, 40 ms or 300 ms later: one note would go round for ever. The run stops
// forwarding and says why while the monitor goes on, the wiring then carries nothing more, and
// the run ends with status 1.
class CommandLineWiredBack : public CommandLineE2E,
                             public ::testing::WithParamInterface<int> {};  // the lag, ms

TEST_P(CommandLineWiredBack, ALinkThatComesBackToItsInputStopsAndSaysWhy) {
    const int lag = GetParam();
    JackThru thru("tq-thru", static_cast<jack_nframes_t>(48 * lag));  // 48 kHz
    ASSERT_TRUE(thru.Ok());
    Program link({"--monitor", "tq-thru:out", "--link", "tq-thru:in", "--for", "8"});
    ASSERT_TRUE(WaitUntil([&] { return thru.Wired(); }, 15s)) << link.Errors();
    // Until the first note is printed: the ports may be wired a moment before the input starts.
    ASSERT_TRUE(WaitUntil(
        [&] {
            thru.Inject();
            std::this_thread::sleep_for(100ms);
            return !link.Read().empty();
        },
        5s))
        << link.Errors();
    const auto stopped = [&] { return link.Errors().find("--link stopped") != std::string::npos; };
    ASSERT_TRUE(WaitUntil(stopped, 7s))
        << Lines(link.Read()).size() << " lines printed, still forwarding";
    // What was on its way still arrives (and the Note Off that ends the note); then nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + lag));
    const std::uint64_t passed = thru.Passed();
    const std::size_t printed = Lines(link.Read()).size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(thru.Passed(), passed);
    EXPECT_EQ(Lines(link.Read()).size(), printed);
    EXPECT_LT(printed, 5000u) << "the loop ran long before it was found";

    EXPECT_EQ(link.Wait(), 1) << link.Errors();
    const std::string said = link.Errors();
    EXPECT_NE(said.find("the output \"tq-thru:in\" reaches the input \"tq-thru:out\""),
              std::string::npos)
        << said;
    const Summary summary = ReadSummary(said);
    ASSERT_TRUE(summary.found) << said;
    EXPECT_EQ(summary.messages, Lines(link.Read()).size());
    EXPECT_EQ(summary.lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lags, CommandLineWiredBack, ::testing::Values(0, 40, 300));

}  // namespace
}  // namespace traqueta::test
