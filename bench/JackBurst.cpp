// The sender of the measured JACK floods (scripts/measure-flood-jack): a JACK client that sends
// COUNT numbered three-byte messages at RATE a second from its port "<NAME>:out", spread over
// the frames of each period. Message i carries i in its 18 low bits (see JackPeer::StartBurst).
//   traqueta_jack_burst NAME COUNT RATE [DESTINATION [WATCHED_FILE]]
// With DESTINATION (another reader's input port) it connects there and starts on its own once
// the connection carries data; with WATCHED_FILE (where that reader writes what it got) it
// then waits until the file has stopped growing for a second and prints "settled <ns>": when
// it last grew, on the same clock as the end of the burst. Without it, the reader connects to
// "<NAME>:out" itself and the burst starts when a line "go" arrives on standard input, so the
// reader can take its measurements right before. Prints "ready" once the port exists and, when the
// burst is out, "sent <count> end <ns>": the steady clock (CLOCK_MONOTONIC, the same in every
// process) when the period carrying the last message was written.
// For timing measurements (scripts/measure-timing-jack), options before NAME:
//   --frames FILE     writes "<number> <frame>" for every message: the frame it was written at
//   --arrivals FILE   records what reaches "<NAME>-back:in", the input of a second client (a
//                     forwarding reader sends it there; the sender's own input would come a
//                     period late, as JACK runs a loop of clients back to the first one period
//                     later) and, once nothing more came for half a second after the burst,
//                     writes "<number> <frame>" for every Note On of the burst that arrived
// Frames are the server's (jack_last_frame_time plus the event's offset).
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/JackHarness.h"

namespace {

using namespace traqueta::test;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Quiet(const char*) {}

// A client of our own with no ports, to connect and to watch the connection.
class Watch {
public:
    Watch(const std::string& name) {
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        client_ = jack_client_open((name + "-watch").c_str(), JackNoStartServer, nullptr);
    }
    ~Watch() {
        if (client_) jack_client_close(client_);
    }
    bool Ok() const { return client_ != nullptr; }
    bool Connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    bool Connected(const std::string& port) {
        jack_port_t* p = jack_port_by_name(client_, port.c_str());
        return p != nullptr && jack_port_connected(p) > 0;
    }

private:
    jack_client_t* client_ = nullptr;
};

// Polls the file's size every millisecond until it has not changed for a second.
Clock::time_point LastGrowth(const std::string& path) {
    std::uintmax_t size = 0;
    auto grew = Clock::now();
    while (Clock::now() - grew < 1s) {
        std::error_code error;
        const std::uintmax_t now = std::filesystem::file_size(path, error);
        if (!error && now != size) {
            size = now;
            grew = Clock::now();
        }
        std::this_thread::sleep_for(1ms);
    }
    return grew;
}

// Waits until the peer's arrivals reach `count` or stop growing for half a second.
void AwaitArrivals(const JackPeer& peer, std::size_t count) {
    std::size_t seen = 0;
    auto grew = Clock::now();
    while (seen < count && Clock::now() - grew < 500ms) {
        const std::size_t now = peer.Arrivals().size();
        if (now != seen) {
            seen = now;
            grew = Clock::now();
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string framesFile, arrivalsFile;
    int arg = 1;
    for (; arg + 1 < argc; arg += 2) {
        const std::string option = argv[arg];
        if (option == "--frames")
            framesFile = argv[arg + 1];
        else if (option == "--arrivals")
            arrivalsFile = argv[arg + 1];
        else
            break;
    }
    if (argc - arg < 3) {
        std::fprintf(stderr,
                     "usage: %s [--frames FILE] [--arrivals FILE] NAME COUNT RATE "
                     "[DESTINATION [WATCHED_FILE]]\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[arg];
    const auto count = static_cast<std::uint32_t>(std::stoul(argv[arg + 1]));
    const double rate = std::stod(argv[arg + 2]);
    const std::string destination = argc > arg + 3 ? argv[arg + 3] : "";
    const std::string watched = argc > arg + 4 ? argv[arg + 4] : "";

    JackPeer peer(name);
    Watch watch(name);
    if (!peer.Ok() || !watch.Ok()) {
        std::fprintf(stderr, "jack burst: no JACK server\n");
        return 1;
    }
    if (!framesFile.empty()) peer.RecordFrames(count);
    std::unique_ptr<JackPeer> back;
    if (!arrivalsFile.empty()) {
        back = std::make_unique<JackPeer>(name + "-back");
        if (!back->Ok()) return 1;
        back->RecordFrames(count);
    }
    std::printf("ready\n");
    std::fflush(stdout);

    if (!destination.empty()) {
        if (!watch.Connect(peer.OutPort(), destination)) {
            std::fprintf(stderr, "jack burst: cannot connect to %s\n", destination.c_str());
            return 1;
        }
    } else {
        std::string line;
        while (std::getline(std::cin, line) && line != "go") {
        }
        if (line != "go") return 1;
    }
    if (!WaitUntil([&] { return watch.Connected(peer.OutPort()); }, 10s)) {
        std::fprintf(stderr, "jack burst: nobody connected to %s\n", peer.OutPort().c_str());
        return 1;
    }
    // JACK switches to a changed graph at the start of a cycle: a few periods are plenty.
    std::this_thread::sleep_for(50ms);

    peer.StartBurst(count, rate);
    const auto timeout = std::chrono::duration<double>(count / (rate > 0 ? rate : 1e6) + 30);
    if (!WaitUntil([&] { return peer.BurstDone(); },
                   std::chrono::duration_cast<std::chrono::milliseconds>(timeout))) {
        std::fprintf(stderr, "jack burst: only %u of %u sent\n", peer.BurstSent(), count);
        return 1;
    }
    std::printf("sent %u end %lld\n", peer.BurstSent(),
                static_cast<long long>(peer.BurstEnd().time_since_epoch().count()));
    std::fflush(stdout);
    if (!framesFile.empty()) {
        std::ofstream out(framesFile);
        const auto frames = peer.SentFrames();
        for (std::size_t i = 0; i < frames.size(); ++i) out << i << ' ' << frames[i] << '\n';
    }
    if (!arrivalsFile.empty()) {
        AwaitArrivals(*back, count);
        std::ofstream out(arrivalsFile);
        for (const auto& a : back->Arrivals()) {
            if ((a.bytes[0] & 0xF0) != 0x90) continue;
            out << JackPeer::BurstIndex(a.bytes[0], a.bytes[1], a.bytes[2]) << ' ' << a.frame
                << '\n';
        }
    }
    if (!watched.empty()) {
        std::printf("settled %lld\n",
                    static_cast<long long>(LastGrowth(watched).time_since_epoch().count()));
        return 0;
    }
    // The period that carried the last message reaches the reader in the same cycle; stay a
    // little longer anyway, so leaving the graph does not race it.
    std::this_thread::sleep_for(200ms);
    return 0;
}
