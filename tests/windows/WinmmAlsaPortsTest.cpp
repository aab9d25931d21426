// The system's own MIDI services on real ports: the Windows program's backend under wine inside
// the virtual machine of scripts/alsa-vm, where wine's ALSA driver gives the multimedia
// functions the sequencer's ports (Midi Through and the virmidi ports "VirMIDI 0-0" ... "0-3").
// scripts/test-windows-alsa runs it there; anywhere else (no such ports listed) it exits 77,
// which CTest counts as skipped.
//
// The contract (tests/support/MidiServicesConformance.h) runs twice, with two ways of feeding
// the input:
//   Wire     bytes written to the raw device of VirMIDI 0-0 (Z:\dev\snd\midiC0D0), as a MIDI
//            cable would bring them; the sequencer parses them into events;
//   Through  events sent by the system's own output to Midi Through, read back from its input.
// Where wine's system keeps a promise differently from our contract, the case fails there every
// time; scripts/test-windows-alsa names those cases, says why, and leaves them out of its run.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/winmm/WinmmMidiServices.h"
#include "tests/support/MidiServicesConformance.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;
using Bytes = std::vector<std::uint8_t>;

std::string InName(UINT i) {
    MIDIINCAPSW caps{};
    if (::midiInGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) return {};
    return WideToUtf8(caps.szPname, MAXPNAMELEN);
}

std::string OutName(UINT i) {
    MIDIOUTCAPSW caps{};
    if (::midiOutGetDevCapsW(i, &caps, sizeof caps) != MMSYSERR_NOERROR) return {};
    return WideToUtf8(caps.szPname, MAXPNAMELEN);
}

// The first input (output) whose name contains `mark`; -1.
int InputWith(const std::string& mark) {
    for (UINT i = 0; i < ::midiInGetNumDevs(); ++i)
        if (InName(i).find(mark) != std::string::npos) return static_cast<int>(i);
    return -1;
}

int OutputWith(const std::string& mark) {
    for (UINT i = 0; i < ::midiOutGetNumDevs(); ++i)
        if (OutName(i).find(mark) != std::string::npos) return static_cast<int>(i);
    return -1;
}

UINT Listed(int number, const char* what) {
    EXPECT_GE(number, 0) << what << " is not listed";
    return static_cast<UINT>(number < 0 ? 0 : number);
}

// The far end of the cable into VirMIDI 0-0: the Linux raw device, through wine's Z: drive.
class WireEnd {
public:
    WireEnd()
        : file_(::CreateFileW(L"Z:\\dev\\snd\\midiC0D0", GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr)) {}
    ~WireEnd() {
        if (Ok()) ::CloseHandle(file_);
    }
    WireEnd(const WireEnd&) = delete;
    WireEnd& operator=(const WireEnd&) = delete;

    bool Ok() const { return file_ != INVALID_HANDLE_VALUE; }
    // Every byte, waiting while the device's buffer is full; false on an error.
    bool Write(const Bytes& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            DWORD written = 0;
            if (!::WriteFile(file_, bytes.data() + at, static_cast<DWORD>(bytes.size() - at),
                             &written, nullptr))
                return false;
            at += written;
        }
        return true;
    }

private:
    HANDLE file_;
};

// The system's own output to Midi Through, used to feed its input.
class ThroughEnd {
public:
    ThroughEnd() {
        const int out = OutputWith("Midi Through");
        if (out >= 0 && ::midiOutOpen(&out_, static_cast<UINT>(out), 0, 0, CALLBACK_NULL) != 0)
            out_ = nullptr;
    }
    ~ThroughEnd() {
        if (out_ != nullptr) ::midiOutClose(out_);
    }
    ThroughEnd(const ThroughEnd&) = delete;
    ThroughEnd& operator=(const ThroughEnd&) = delete;

    bool Ok() const { return out_ != nullptr; }
    // A short message (1-3 bytes) as one call; anything starting with 0xF0 as one block,
    // waited for until the driver hands it back; a run of short messages one by one.
    bool Write(const Bytes& bytes) {
        if (!bytes.empty() && bytes[0] == 0xF0) return Block(bytes);
        for (std::size_t at = 0; at < bytes.size(); at += 3) {
            DWORD msg = 0;
            for (std::size_t k = 0; k < 3 && at + k < bytes.size(); ++k)
                msg |= DWORD{bytes[at + k]} << (8 * k);
            if (::midiOutShortMsg(out_, msg) != MMSYSERR_NOERROR) return false;
        }
        return true;
    }

private:
    bool Block(const Bytes& bytes) {
        std::vector<char> data(bytes.begin(), bytes.end());
        MIDIHDR hdr{};
        hdr.lpData = data.data();
        hdr.dwBufferLength = static_cast<DWORD>(data.size());
        if (::midiOutPrepareHeader(out_, &hdr, sizeof hdr) != MMSYSERR_NOERROR) return false;
        const bool sent = ::midiOutLongMsg(out_, &hdr, sizeof hdr) == MMSYSERR_NOERROR &&
                          WaitUntil([&] { return (hdr.dwFlags & MHDR_DONE) != 0; });
        if (!sent) ::midiOutReset(out_);
        ::midiOutUnprepareHeader(out_, &hdr, sizeof hdr);
        return sent;
    }

    HMIDIOUT out_ = nullptr;
};

// The contract's rig on the system's services: the input named `Feed::kInput`, fed by `Feed`;
// the output "VirMIDI 0-1", whose raw device nobody reads (it takes anything).
template <typename Feed>
class PortsRig {
public:
    static constexpr bool kOwnErrorTexts = false;
    static constexpr int kRounds = 5;  // the machine is slow; each round is one race
    static const char* OwnErrorText(MMRESULT) { return nullptr; }
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    PortsRig() { EXPECT_TRUE(feed_.Ok()) << "cannot feed " << Feed::kInput; }
    ~PortsRig() {
        flooding_.store(false);
        if (flood_.joinable()) flood_.join();
    }

    MidiServices& Services() { return services_; }
    UINT Input() { return Listed(InputWith(Feed::kInput), Feed::kInput); }
    UINT Output() { return Listed(OutputWith("VirMIDI 0-1"), "VirMIDI 0-1"); }
    void Send(Bytes message) { EXPECT_TRUE(feed_.Write(message)); }
    void StartFlood() {
        if (flooding_.exchange(true)) return;
        flood_ = std::thread([this] {
            Bytes notes;
            for (int i = 0; i < 100; ++i) notes.insert(notes.end(), {0x90, 0x3C, 0x40});
            while (flooding_.load()) {
                feed_.Write(notes);
                // A writer that never pauses would hold the sequencer's pool full.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }

private:
    WinmmMidiServices services_;
    typename Feed::End feed_;
    std::atomic<bool> flooding_{false};
    std::thread flood_;
};

struct Wire {
    using End = WireEnd;
    static constexpr const char* kInput = "VirMIDI 0-0";
};
struct Through {
    using End = ThroughEnd;
    static constexpr const char* kInput = "Midi Through";
};

// ---- what the system lists, and what a burst through a real port brings

// Every port of the sequencer is listed both ways, by a name that tells it apart.
TEST(WinmmAlsaPorts, TheSequencersPortsAreListed) {
    std::vector<std::string> ins, outs;
    for (UINT i = 0; i < ::midiInGetNumDevs(); ++i) ins.push_back(InName(i));
    for (UINT i = 0; i < ::midiOutGetNumDevs(); ++i) outs.push_back(OutName(i));
    for (std::size_t i = 0; i < ins.size(); ++i) std::printf("input %zu: %s\n", i, ins[i].c_str());
    for (std::size_t i = 0; i < outs.size(); ++i)
        std::printf("output %zu: %s\n", i, outs[i].c_str());
    for (const char* port :
         {"Midi Through", "VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2", "VirMIDI 0-3"}) {
        EXPECT_GE(InputWith(port), 0) << port;
        EXPECT_GE(OutputWith(port), 0) << port;
    }
    for (const auto* names : {&ins, &outs}) {
        for (std::size_t i = 0; i < names->size(); ++i)
            for (std::size_t j = i + 1; j < names->size(); ++j)
                EXPECT_NE((*names)[i], (*names)[j]) << "two devices share a name";
    }
}

// Records MIM_DATA and MIM_LONGDATA without a lock; the test reads once the input is stopped.
struct BurstRecorder {
    static constexpr std::size_t kCapacity = 1 << 15;
    static void CALLBACK Proc(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* self = reinterpret_cast<BurstRecorder*>(instance);
        if (msg == MIM_DATA) {
            const std::size_t i = self->count.fetch_add(1);
            if (i < kCapacity) self->data[i] = static_cast<DWORD>(p1);
        } else if (msg == MIM_LONGDATA) {
            self->longs.fetch_add(1);
        } else if (msg == MIM_ERROR || msg == MIM_LONGERROR) {
            self->errors.fetch_add(1);
        }
    }
    std::vector<DWORD> data = std::vector<DWORD>(kCapacity);
    std::atomic<std::size_t> count{0};
    std::atomic<int> longs{0};
    std::atomic<int> errors{0};
};

// 10,000 notes written at once at the wire end: what arrives comes in the order sent, each
// message as it was (none invented, none changed); how many arrive, and how fast, is printed.
TEST(WinmmAlsaPorts, ABurstAtTheWireArrivesInOrderAndUnchanged) {
    WireEnd wire;
    ASSERT_TRUE(wire.Ok());
    const UINT device = Listed(InputWith("VirMIDI 0-0"), "VirMIDI 0-0");
    BurstRecorder recorder;
    HMIDIIN h = nullptr;
    ASSERT_EQ(::midiInOpen(&h, device, reinterpret_cast<DWORD_PTR>(&BurstRecorder::Proc),
                           reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(::midiInStart(h), MMSYSERR_NOERROR);

    // Note number and velocity together count 0 .. 16383: each message says which it was.
    constexpr std::size_t kSent = 10000;
    Bytes burst;
    for (std::size_t i = 0; i < kSent; ++i)
        burst.insert(burst.end(), {0x90, static_cast<std::uint8_t>(i >> 7 & 0x7F),
                                   static_cast<std::uint8_t>(i & 0x7F)});
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wire.Write(burst));
    // Done when nothing more has come for a second.
    std::size_t seen = 0;
    auto lastChange = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (recorder.count.load() != seen) {
            seen = recorder.count.load();
            lastChange = std::chrono::steady_clock::now();
        }
    }
    const double seconds =
        std::chrono::duration<double>(lastChange - start).count();  // to the last arrival
    ASSERT_EQ(::midiInReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(::midiInClose(h), MMSYSERR_NOERROR);

    const std::size_t got = recorder.count.load();
    std::printf("burst of %zu notes at the wire: %zu arrived (%zu lost, not reported), %.2f s\n",
                kSent, got, kSent - got, seconds);
    ASSERT_LE(got, kSent) << "more messages than were sent";
    EXPECT_GT(got, 0u);
    long last = -1;
    for (std::size_t i = 0; i < got; ++i) {
        const DWORD msg = recorder.data[i];
        ASSERT_EQ(msg & 0xFF, 0x90u) << "message " << i << " changed: " << std::hex << msg;
        ASSERT_EQ(msg >> 24, 0u) << i;
        const long n = static_cast<long>((msg >> 8 & 0x7F) << 7 | (msg >> 16 & 0x7F));
        ASSERT_GT(n, last) << "message " << i << " out of order";
        last = n;
    }
    EXPECT_EQ(recorder.errors.load(), 0);
}

// A reset leaves input stopped (wine's own reset does not stop it; the backend does): a note
// from the wire after the reset is not delivered, and the same note after a new start is.
TEST(WinmmAlsaPorts, NothingArrivesAfterAResetUntilTheNextStart) {
    WireEnd wire;
    ASSERT_TRUE(wire.Ok());
    WinmmMidiServices services;
    BurstRecorder recorder;
    HMIDIIN h = nullptr;
    ASSERT_EQ(services.midiInOpen(&h, Listed(InputWith("VirMIDI 0-0"), "VirMIDI 0-0"),
                                  reinterpret_cast<DWORD_PTR>(&BurstRecorder::Proc),
                                  reinterpret_cast<DWORD_PTR>(&recorder), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiInReset(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(wire.Write({0x90, 0x3C, 0x40}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder.count.load(), 0u) << "delivered after the reset";
    ASSERT_EQ(services.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(wire.Write({0x90, 0x3D, 0x40}));
    EXPECT_TRUE(WaitUntil([&] { return recorder.count.load() > 0; }));
    ASSERT_EQ(services.midiInReset(h), MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiInClose(h), MMSYSERR_NOERROR);
    if (recorder.count.load() > 0) {
        EXPECT_EQ(recorder.data[recorder.count.load() - 1], 0x403D90u);
    }
    // Late callbacks from wine's own thread land in the recorder: it must outlive them.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

}  // namespace

namespace traqueta::test {
INSTANTIATE_TYPED_TEST_SUITE_P(WinmmAlsa, MidiServicesRefusals, ::testing::Types<PortsRig<Wire>>);
using Feeds = ::testing::Types<PortsRig<Wire>, PortsRig<Through>>;
INSTANTIATE_TYPED_TEST_SUITE_P(WinmmAlsa, MidiServicesContract, Feeds);
}  // namespace traqueta::test

int main(int argc, char** argv) {
    if (InputWith("VirMIDI 0-0") < 0) {
        std::puts(
            "the system lists no sequencer ports here: run this through "
            "scripts/test-windows-alsa");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
