/*
 * Runs a private jackd and other child processes for the tests, and exchanges MIDI with them
 * through a JACK client. JackServer starts the daemon through ChildProcess and polls until it
 * answers; JackPeer opens its client on the default server, so MakeDefault has to come first. Test
 * threads and the JACK process thread meet in two ring buffers of length-prefixed records, and in
 * plain vectors whose filled part is told by atomic counts. Sending and capturing both happen in
 * Process, once per period.
 */
#include "tests/e2e/JackHarness.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace traqueta::test {

namespace {

void QuietJack(const char*) {}

// Both handlers are global to libjack, so this quiets the clients opened elsewhere in the test
// program too.
void SilenceJack() {
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
}

// Waits for the child for up to `timeout`; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The child is checked before the deadline, so even a zero timeout polls once. ECHILD
        // means there is nothing left to wait for and counts as reaped.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Null when no server answers: JackNoStartServer keeps the open from launching one. The caller
// closes the client.
jack_client_t* OpenProbe() {
    SilenceJack();
    return jack_client_open("e2e-probe", JackNoStartServer, nullptr);
}

// Asked from another process: an open that fails in this one while a client of a stopped
// server is still being closed (the device services close theirs on a thread of their own)
// makes libjack 1.9.21 crash in that close.
bool ServerRunning(const std::string& name) {
    const std::string answer = TempPath("jack-wait");
    ChildProcess probe({"jack_wait", "-c", "-s", name}, answer);
    // The answer is read after the probe has exited, when it is complete. rfind from position 0
    // matches at the start alone, so "not running" does not pass.
    const bool running =
        probe.Wait(std::chrono::seconds(5)) && ReadFile(answer).rfind("running", 0) == 0;
    std::remove(answer.c_str());
    return running;
}

}  // namespace

// ---- ChildProcess

namespace {

// The full path of a program found through PATH (resolved before fork: the child of a
// threaded process may only make async-signal-safe calls before exec).
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // execve does not search PATH, so a bare name is taken relative to the working directory; if
    // nothing is there, the child exits with 127.
    return name;
}

}  // namespace

// argv must hold at least the program, or at(0) throws. Linux sends the death signal when the
// thread that forked ends, so the thread constructing this has to outlive the child.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                           int deathSignal) {
    const std::string program = FindProgram(argv.at(0));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = open(outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork, for the child to compare with.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that dies (a crash, a sanitizer's abort) takes its servers and peers along.
        prctl(PR_SET_PDEATHSIG, deathSignal);
        // A parent that died before prctl took effect would never trigger the signal; by then the
        // child has another parent, and leaves by itself.
        if (getppid() != parent) _exit(127);
        // The copies made by dup2 do not inherit close-on-exec, so they survive execve while the
        // original descriptors close.
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execve(program.c_str(), args.data(), environ);
        // Reached when execve fails. _exit skips the exit handlers and buffered output copied from
        // the parent.
        _exit(127);
    }
    close(out);
    close(null);
    // After a failed fork, Wait reports true at once and Stop does nothing.
    pid_ = pid > 0 ? pid : -1;
}

ChildProcess::~ChildProcess() { Stop(); }

// True says that the child is gone, not that it succeeded: its exit status is dropped. Clearing
// pid_ keeps a later Stop from signalling a process that got the same number.
bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return true;
    if (!Reap(pid_, timeout)) return false;
    pid_ = -1;
    return true;
}

// SIGINT first: jack_midi_dump leaves its client behind on SIGTERM, and a synchronous server
// then stalls every graph change for its 5-second client timeout.
void ChildProcess::Stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    kill(pid_, SIGCONT);  // a server a test left stopped must run to leave cleanly
    if (!Reap(pid_, grace)) {
        // SIGKILL cannot be caught; the second Reap collects the child so that no zombie stays.
        kill(pid_, SIGKILL);
        Reap(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

// ---- JackServer

JackServer::JackServer(const std::string& suffix)
    : name_("traqueta-e2e-" + std::to_string(getpid()) + suffix), log_(TempPath("jackd")) {
    SilenceJack();
    MakeDefault();
    // A period of 128 frames at 48000 Hz lasts about 2.7 ms, which is how often JackPeer::Process
    // runs.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"jackd", "-n", name_, "-R", "-P", "70", "--sync", "-t", "10000",
                                 "-d", "dummy", "-r", "48000", "-p", "128"},
        log_, SIGTERM);
    if (process_->Pid() <= 0) return;
    // A jackd that could not be executed shows up here, as a probe that never answers; ready_ then
    // stays false.
    ready_ = WaitUntil([&] { return ServerRunning(name_); });
}

JackServer::~JackServer() {
    Stop();
    std::remove(log_.c_str());
}

// The environment is written only when it changes: a thread of the device services may be
// reading it (opening a JACK client) at any time.
void JackServer::MakeDefault() const {
    auto set = [](const char* variable, const std::string& value) {
        const char* now = std::getenv(variable);
        if (now == nullptr || value != now) setenv(variable, value.c_str(), 1);
    };
    set("JACK_DEFAULT_SERVER", name_);
    set("JACK_NO_START_SERVER", "1");
}

// A server killed keeps its slot in JACK's registry: it gets time to leave on its own, even
// slowed down by a sanitizer.
void JackServer::Stop() {
    // A test may stop the server itself: process_ is null afterwards, so the destructor's second
    // call does nothing more.
    if (process_) process_->Stop(std::chrono::seconds(20));
    process_.reset();
    ready_ = false;
}

// Lists inputs and outputs alike, since the flags are 0. No server and no ports both give an empty
// list.
std::vector<std::string> JackMidiPorts() {
    std::vector<std::string> names;
    jack_client_t* probe = OpenProbe();
    if (probe == nullptr) return names;
    if (const char** ports = jack_get_ports(probe, nullptr, JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
        jack_free(ports);
    }
    jack_client_close(probe);
    return names;
}

// portName is the full "client:port" form that jack_get_ports returns. Each poll opens and closes
// a client of its own.
bool WaitForJackPort(const std::string& portName, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            auto ports = JackMidiPorts();
            return std::find(ports.begin(), ports.end(), portName) != ports.end();
        },
        timeout);
}

// A file that cannot be opened reads as empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the two-digit hex words after the first colon and stops at the first other word: "12: 90
// 3c 7f note" gives {0x90, 0x3c, 0x7f}. Lines without a colon or without bytes are skipped.
std::vector<std::vector<std::uint8_t>> DumpedMessages(const std::string& path) {
    std::vector<std::vector<std::uint8_t>> messages;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        std::vector<std::uint8_t> bytes;
        std::string word;
        while (words >> word && word.size() == 2 && std::isxdigit(word[0]) &&
               std::isxdigit(word[1]))
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
        if (!bytes.empty()) messages.push_back(bytes);
    }
    return messages;
}

// The process id separates concurrent test programs and the serial separates calls, as in
// /tmp/jackd-4711-1.txt. The serial is a plain int, so calls must not overlap. The file is not
// created here.
std::string TempPath(const std::string& stem) {
    static int serial = 0;
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + stem + "-" + std::to_string(getpid()) + "-" +
           std::to_string(++serial) + ".txt";
}

// ---- JackPeer

namespace {
constexpr std::size_t kRingBytes = 1 << 22;
constexpr std::uint32_t kBurstPerPeriodMax = 1000;
}  // namespace

JackPeer::JackPeer(const std::string& name) : name_(name) {
    SilenceJack();
    toSend_ = jack_ringbuffer_create(kRingBytes);
    received_ = jack_ringbuffer_create(kRingBytes);
    // Room for 65536 bytes, so that SendQueued can resize up to that without allocating on the
    // process thread.
    pending_.reserve(1 << 16);
    // JackUseExactName makes the open fail when the name is taken, instead of changing it, so
    // tests can rely on the port names.
    client_ = jack_client_open(
        name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), nullptr);
    if (client_ == nullptr) return;
    out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Has to be set before activation; from then on Process may run, so the buffers and ports must
    // already exist.
    jack_set_process_callback(client_, &JackPeer::Process, this);
    if (out_ == nullptr || in_ == nullptr || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackPeer::~JackPeer() {
    // Closing the client ends the process callbacks, which use both buffers; they can be freed
    // only after that.
    if (client_ != nullptr) jack_client_close(client_);
    jack_ringbuffer_free(toSend_);
    jack_ringbuffer_free(received_);
}

// All or nothing: false means there was no room and nothing was written. A 3-byte message takes 7
// bytes with its length. The ring buffer allows a single writer, so calls must not overlap.
bool JackPeer::Send(const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    if (jack_ringbuffer_write_space(toSend_) < sizeof size + size) return false;
    // The reader takes a record only once all of it is there.
    jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(&size), sizeof size);
    jack_ringbuffer_write(toSend_, reinterpret_cast<const char*>(bytes.data()), size);
    return true;
}

// The flag is lowered while the plain fields change and raised last, which publishes them to the
// process thread. A period already inside SendBurst does not see it drop, so the previous burst
// must have ended.
void JackPeer::StartBurst(std::uint32_t count, double perSecond, std::uint32_t blockSize) {
    burstStarted_.store(false);
    burstRate_ = perSecond;
    burstBlockSize_ = blockSize;
    burstBlock_.assign(blockSize, 0x55);
    burstFrames_ = 0;
    burstSent_.store(0);
    burstEndNs_.store(0);
    burstCount_.store(count);
    burstStarted_.store(true);
}

// Gives the clock's epoch until the last event is written; a burst of count 0 never sets it.
JackPeer::Clock::time_point JackPeer::BurstEnd() const {
    return Clock::time_point(Clock::duration(burstEndNs_.load()));
}

// Call this before traffic starts, as the process thread writes into both vectors. Events beyond
// the capacity still flow, but their frames are not recorded.
void JackPeer::RecordFrames(std::size_t capacity) {
    sentFrames_.assign(capacity, 0);
    arrivals_.assign(capacity, Arrival{});
    arrivalCount_.store(0);
}

// burstSent_ is stored after the period's frames are filled in, so the entries below it are
// complete.
std::vector<std::uint32_t> JackPeer::SentFrames() const {
    const std::size_t n = std::min<std::size_t>(burstSent_.load(), sentFrames_.size());
    return {sentFrames_.begin(), sentFrames_.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<JackPeer::Arrival> JackPeer::Arrivals() const {
    const std::size_t n = arrivalCount_.load();
    return {arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(n)};
}

// frames needs an entry for each event, in ascending order, because sending stops at the first one
// not yet due. They count from the first period after the start, not in JACK's own frame time.
void JackPeer::StartSequence(std::vector<Bytes> events, std::vector<std::uint32_t> frames) {
    sequenceStarted_.store(false);
    sequence_ = std::move(events);
    sequenceFrames_ = std::move(frames);
    sequenceWritten_.assign(sequence_.size(), 0);
    sequenceAt_ = 0;
    sequenceSent_.store(0);
    sequenceCount_.store(static_cast<std::uint32_t>(sequence_.size()));
    sequenceStarted_.store(true);
}

std::vector<std::uint32_t> JackPeer::SequenceWritten() const {
    const auto n = static_cast<std::ptrdiff_t>(sequenceSent_.load());
    return {sequenceWritten_.begin(), sequenceWritten_.begin() + n};
}

void JackPeer::StartRepeating(std::vector<std::uint8_t> bytes, unsigned periods) {
    repeatBytes_ = std::move(bytes);
    repeatCountdown_ = 0;
    repeatEvery_.store(periods);
}

std::vector<std::vector<std::uint8_t>> JackPeer::Received() {
    const std::size_t available = jack_ringbuffer_read_space(received_);
    const std::size_t old = drained_.size();
    drained_.resize(old + available);
    jack_ringbuffer_read(received_, reinterpret_cast<char*>(drained_.data() + old), available);
    std::vector<std::vector<std::uint8_t>> events;
    std::size_t at = 0;
    // With 9 bytes holding a length of 3, its 3 bytes and 2 bytes of the next length, one event
    // comes out and 2 bytes stay in drained_.
    while (drained_.size() - at >= sizeof(std::uint32_t)) {
        std::uint32_t size;
        // Records start at any offset, so the length may be misaligned and is copied out.
        std::memcpy(&size, drained_.data() + at, sizeof size);
        if (drained_.size() - at - sizeof size < size) break;
        at += sizeof size;
        events.emplace_back(drained_.begin() + at, drained_.begin() + at + size);
        at += size;
    }
    // Events are returned once; a partial record waits for the rest.
    drained_.erase(drained_.begin(), drained_.begin() + at);
    return events;
}

// ---- the peer's process thread (a test client: it may be slower than a real one, but it
// allocates nothing after start either)

int JackPeer::Process(std::uint32_t frames, void* self) {
    auto* peer = static_cast<JackPeer*>(self);
    void* out = jack_port_get_buffer(peer->out_, frames);
    // JACK wants the output buffer cleared each period before anything is written. Queued events
    // come first as they sit at frame 0, and events must go in by ascending time.
    jack_midi_clear_buffer(out);
    peer->SendQueued(out);
    peer->SendBurst(out, frames);
    peer->SendSequence(out, frames);
    if (unsigned every = peer->repeatEvery_.load()) {
        // With a value of 3 the event goes out in periods 0, 3 and 6; 0 turns repeating off.
        if (peer->repeatCountdown_ == 0) {
            jack_midi_event_write(out, 0, peer->repeatBytes_.data(), peer->repeatBytes_.size());
            peer->repeatCountdown_ = every;
        }
        --peer->repeatCountdown_;
    }
    peer->Capture(jack_port_get_buffer(peer->in_, frames));
    return 0;
}

void JackPeer::SendQueued(void* buffer) {
    for (;;) {
        if (!hasPending_) {
            // The length is only peeked at until the whole record is there, so an incomplete one
            // stays in the ring.
            std::uint32_t size;
            if (jack_ringbuffer_peek(toSend_, reinterpret_cast<char*>(&size), sizeof size) !=
                    sizeof size ||
                jack_ringbuffer_read_space(toSend_) < sizeof size + size)
                return;
            jack_ringbuffer_read_advance(toSend_, sizeof size);
            pending_.resize(size);
            jack_ringbuffer_read(toSend_, reinterpret_cast<char*>(pending_.data()), size);
            hasPending_ = true;
        }
        // Whole events only: one that does not fit this period waits for the next.
        if (jack_midi_event_write(buffer, 0, pending_.data(), pending_.size()) != 0) return;
        hasPending_ = false;
        sentEvents_.fetch_add(1);
    }
}

void JackPeer::SendBurst(void* buffer, std::uint32_t frames) {
    if (!burstStarted_.load()) return;
    const std::uint32_t count = burstCount_.load();
    std::uint32_t sent = burstSent_.load();
    if (sent >= count) return;
    burstFrames_ += frames;
    const double rate = static_cast<double>(jack_get_sample_rate(client_));
    // Computed from all frames since the start, so rounding does not add up: at 1000 per second
    // and 128-frame periods, the totals due are 2, 5, 8.
    auto due = static_cast<std::uint32_t>(
        std::min<double>(count, std::floor(burstRate_ * static_cast<double>(burstFrames_) / rate)));
    // Caps a period at 1000 events; what is left over is caught up in later periods.
    due = std::min(due, sent + kBurstPerPeriodMax);
    const std::uint32_t n = due > sent ? due - sent : 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t i = sent;
        // Spreads the events over the period: 3 events in 128 frames land at 0, 42 and 85.
        const auto frame = static_cast<std::uint32_t>(std::uint64_t{k} * frames / n);
        int written;
        // The index travels as three 7-bit digits, so a receiver can spot loss or reordering: 300
        // becomes F0 00 02 2C, then filler, then F7. It repeats after 2097152 blocks.
        if (burstBlockSize_ >= 6) {
            burstBlock_.front() = 0xF0;
            burstBlock_[1] = static_cast<std::uint8_t>((i >> 14) & 0x7F);
            burstBlock_[2] = static_cast<std::uint8_t>((i >> 7) & 0x7F);
            burstBlock_[3] = static_cast<std::uint8_t>(i & 0x7F);
            burstBlock_.back() = 0xF7;
            written = jack_midi_event_write(buffer, frame, burstBlock_.data(), burstBlock_.size());
        } else {
            // Short events carry the index in channel, note and velocity: 300 gives 90 02 2C. With
            // 18 bits, it repeats after 262144.
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(0x90 | ((i >> 14) & 0x0F)),
                                           static_cast<std::uint8_t>((i >> 7) & 0x7F),
                                           static_cast<std::uint8_t>(i & 0x7F)};
            written = jack_midi_event_write(buffer, frame, bytes, 3);
        }
        if (written != 0) break;  // full: next period
        // The period's first frame plus the offset gives an absolute time, comparable with the
        // arrivals Capture records.
        if (i < sentFrames_.size()) sentFrames_[i] = jack_last_frame_time(client_) + frame;
        ++sent;
    }
    burstSent_.store(sent);
    if (sent >= count) burstEndNs_.store(Clock::now().time_since_epoch().count());
}

void JackPeer::SendSequence(void* buffer, std::uint32_t frames) {
    if (!sequenceStarted_.load()) return;
    std::uint32_t sent = sequenceSent_.load();
    const std::uint32_t count = sequenceCount_.load();
    while (sent < count && sequenceFrames_[sent] < sequenceAt_ + frames) {
        const Bytes& event = sequence_[sent];
        // An event at frame 300 in a period starting at 256 gets offset 44. Had the buffer been
        // full, the next period, starting at 384, would send it at offset 0.
        const auto offset = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(sequenceFrames_[sent], sequenceAt_) - sequenceAt_);
        if (jack_midi_event_write(buffer, offset, event.data(), event.size()) != 0) break;
        sequenceWritten_[sent] = jack_last_frame_time(client_) + offset;
        ++sent;
    }
    sequenceAt_ += frames;
    sequenceSent_.store(sent);
}

void JackPeer::Capture(void* buffer) {
    const std::uint32_t n = jack_midi_get_event_count(buffer);
    const jack_nframes_t first = jack_last_frame_time(client_);
    for (std::uint32_t i = 0; i < n; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        // Relaxed is enough here, as the process thread is the one that advances the count; the
        // release store below makes the filled entry visible to Arrivals.
        if (const std::size_t k = arrivalCount_.load(std::memory_order_relaxed);
            k < arrivals_.size()) {
            Arrival& a = arrivals_[k];
            a.frame = first + event.time;
            std::copy_n(event.buffer, std::min<std::size_t>(event.size, 3), a.bytes);
            arrivalCount_.store(k + 1, std::memory_order_release);
        }
        const auto size = static_cast<std::uint32_t>(event.size);
        // When the test has not drained the buffer, the rest of this period's input is dropped,
        // but no record is cut short.
        if (jack_ringbuffer_write_space(received_) < sizeof size + size) return;
        jack_ringbuffer_write(received_, reinterpret_cast<const char*>(&size), sizeof size);
        jack_ringbuffer_write(received_, reinterpret_cast<const char*>(event.buffer), size);
    }
}

}  // namespace traqueta::test
