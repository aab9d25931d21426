// The Linux device services against a real JACK server and real JACK clients, through the
// MidiServices interface with a recording driver callback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/jack/JackServerCalls.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/JackHarness.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

using namespace std::chrono_literals;

// ---- a driver callback that records what it is given, without a lock or an allocation

struct Recorded {
    UINT msg = 0;
    DWORD_PTR p1 = 0;
    DWORD_PTR p2 = 0;
    std::thread::id thread;
};

// One thread delivers at a time (the services guarantee it), so a single published count
// is enough.
class Recorder {
public:
    static void CALLBACK Callback(HMIDI, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<Recorder*>(instance);
        // A slow callback widens the window in which a stop meets a delivery under way.
        if (const int spin = self->spinMicros_.load(std::memory_order_relaxed); spin > 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        const std::size_t i = self->count_.load(std::memory_order_relaxed);
        if (i >= self->events_.size()) return;
        self->events_[i] = {msg, p1, p2, std::this_thread::get_id()};
        self->count_.store(i + 1, std::memory_order_release);
    }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
    static DWORD_PTR Proc() { return reinterpret_cast<DWORD_PTR>(&Recorder::Callback); }

    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    void SetSpin(std::chrono::microseconds spin) {
        spinMicros_.store(static_cast<int>(spin.count()));
    }
    std::vector<Recorded> All() const {
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(Count())};
    }
    std::vector<Recorded> Of(UINT msg) const {
        std::vector<Recorded> found;
        for (const auto& e : All())
            if (e.msg == msg) found.push_back(e);
        return found;
    }
    bool WaitFor(UINT msg, std::size_t n, std::chrono::milliseconds timeout = 10s) const {
        return WaitUntil([&] { return Of(msg).size() >= n; }, timeout);
    }

private:
    std::vector<Recorded> events_ = std::vector<Recorded>(1 << 16);
    std::atomic<std::size_t> count_{0};
    std::atomic<int> spinMicros_{0};
};

class LinuxMidiServicesE2E : public JackSuite {
protected:
    HMIDIIN OpenInput(const std::string& port) {
        const int id = InputNumber(services_, port);
        EXPECT_GE(id, 0) << port << " is not listed";
        HMIDIIN h = nullptr;
        EXPECT_EQ(services_.midiInOpen(&h, static_cast<UINT>(id), Recorder::Proc(), in_.Instance(),
                                       CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    HMIDIOUT OpenOutput(const std::string& port) {
        const int id = OutputNumber(services_, port);
        EXPECT_GE(id, 0) << port << " is not listed";
        HMIDIOUT h = nullptr;
        EXPECT_EQ(services_.midiOutOpen(&h, static_cast<UINT>(id), Recorder::Proc(),
                                        out_.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    void Shut(HMIDIIN h) {
        EXPECT_EQ(services_.midiInReset(h), MMSYSERR_NOERROR);
        EXPECT_EQ(services_.midiInClose(h), MMSYSERR_NOERROR);
    }

    LinuxMidiServices services_;
    Recorder in_;
    Recorder out_;
};

TEST_F(LinuxMidiServicesE2E, ListsOtherProgramsPortsButNeverOurOwn) {
    JackPeer peer("tq-peer");
    ChildProcess dump({"jack_midi_dump", "tq-dump"});
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort("tq-dump:input"));

    const int in = InputNumber(services_, "tq-peer:out");
    ASSERT_GE(in, 0);
    MIDIINCAPSW inCaps{};
    ASSERT_EQ(services_.midiInGetDevCapsW(static_cast<UINT>(in), &inCaps, sizeof inCaps),
              MMSYSERR_NOERROR);
    EXPECT_EQ(inCaps.wPid, 2);  // JACK
    EXPECT_GE(OutputNumber(services_, "tq-peer:in"), 0);
    const int out = OutputNumber(services_, "tq-dump:input");
    ASSERT_GE(out, 0);
    MIDIOUTCAPSW outCaps{};
    ASSERT_EQ(services_.midiOutGetDevCapsW(static_cast<UINT>(out), &outCaps, sizeof outCaps),
              MMSYSERR_NOERROR);
    EXPECT_EQ(outCaps.wTechnology, MOD_MIDIPORT);
    EXPECT_EQ(outCaps.wChannelMask, 0xFFFF);

    // With a device of each kind open, our ports exist on the server but are not listed.
    HMIDIIN hi = OpenInput("tq-peer:out");
    HMIDIOUT ho = OpenOutput("tq-dump:input");
    int ours = 0;
    for (const auto& port : JackMidiPorts())
        if (port.rfind(services_.ClientName(), 0) == 0) ++ours;
    EXPECT_EQ(ours, 2);
    auto listedOfOurs = [&](auto count, auto name) {
        int n = 0;
        const UINT total = count();
        for (UINT i = 0; i < total; ++i)
            if (name(i).rfind(services_.ClientName(), 0) == 0) ++n;
        return n;
    };
    EXPECT_EQ(listedOfOurs([&] { return services_.midiInGetNumDevs(); },
                           [&](UINT i) { return InputName(services_, i); }),
              0);
    EXPECT_EQ(listedOfOurs([&] { return services_.midiOutGetNumDevs(); },
                           [&](UINT i) { return OutputName(services_, i); }),
              0);
    Shut(hi);
    EXPECT_EQ(services_.midiOutClose(ho), MMSYSERR_NOERROR);
}

TEST_F(LinuxMidiServicesE2E, DeviceNumbersFollowTheLastCountAndOpenFindsThePortByName) {
    auto first = std::make_unique<JackPeer>("tq-first");
    JackPeer second("tq-second");
    ASSERT_TRUE(first->Ok() && second.Ok());
    const int a = InputNumber(services_, "tq-first:out");
    const int b = InputNumber(services_, "tq-second:out");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const UINT counted = services_.midiInGetNumDevs();

    first.reset();  // its port goes away; the numbers stay those of the count
    ASSERT_TRUE(WaitUntil([] {
        for (const auto& p : JackMidiPorts())
            if (p == "tq-first:out") return false;
        return true;
    }));
    EXPECT_EQ(InputName(services_, static_cast<UINT>(a)), "tq-first:out");
    HMIDIIN h = nullptr;
    EXPECT_EQ(services_.midiInOpen(&h, static_cast<UINT>(a), Recorder::Proc(), in_.Instance(),
                                   CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);

    // The second port's number in the services' own list has moved; the open finds it by name.
    ASSERT_EQ(services_.midiInOpen(&h, static_cast<UINT>(b), Recorder::Proc(), in_.Instance(),
                                   CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(services_.midiInStart(h), MMSYSERR_NOERROR);
    second.Send({0x90, 0x3C, 0x21});
    ASSERT_TRUE(in_.WaitFor(MIM_DATA, 1));
    EXPECT_EQ(in_.Of(MIM_DATA).front().p1, 0x213C90u);
    Shut(h);

    // A new count numbers the ports as they are now.
    const int now = InputNumber(services_, "tq-second:out");
    EXPECT_EQ(services_.midiInGetNumDevs(), counted - 1);
    EXPECT_EQ(now, b > a ? b - 1 : b);
    EXPECT_EQ(
        services_.midiInOpen(&h, counted - 1, Recorder::Proc(), in_.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_BADDEVICEID);
}

TEST_F(LinuxMidiServicesE2E, InputDeliversShortMessagesInOrderWithRisingTimeStamps) {
    // A 0.1 s loop: C4 on at 0 for 1,200 frames, E4 on at 2,400 for 1,200 frames.
    ChildProcess seq({"jack_midiseq", "tq-seq", "4800", "0", "60", "1200", "2400", "64", "1200"});
    ASSERT_TRUE(WaitForJackPort("tq-seq:out"));
    HMIDIIN h = OpenInput("tq-seq:out");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(services_.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(in_.WaitFor(MIM_DATA, 12));
    ASSERT_EQ(services_.midiInStop(h), MMSYSERR_NOERROR);
    const std::size_t afterStop = in_.Count();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(in_.Count(), afterStop) << "input went on after midiInStop returned";

    auto all = in_.All();
    EXPECT_EQ(all.front().msg, MIM_OPEN);
    auto data = in_.Of(MIM_DATA);
    // The loop's four messages follow one another in their order, wherever the loop began.
    std::vector<DWORD_PTR> statusKey;
    for (const auto& e : data) statusKey.push_back(e.p1 & 0xFFFF);
    const std::vector<DWORD_PTR> loop = {0x3C90, 0x3C80, 0x4090, 0x4080};
    auto start = std::find(loop.begin(), loop.end(), statusKey.front());
    ASSERT_NE(start, loop.end()) << std::hex << statusKey.front();
    std::size_t at = static_cast<std::size_t>(start - loop.begin());
    for (std::size_t i = 0; i < statusKey.size(); ++i)
        EXPECT_EQ(statusKey[i], loop[(at + i) % loop.size()]) << "message " << i;
    for (std::size_t i = 1; i < data.size(); ++i) EXPECT_GE(data[i].p2, data[i - 1].p2);
    EXPECT_GT(data.back().p2, data.front().p2);
    EXPECT_LT(data.front().p2, 1000u) << "time stamps count from midiInStart";
    EXPECT_NE(data.front().thread, std::this_thread::get_id());

    // Started again, the clock starts again.
    ASSERT_EQ(services_.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(in_.WaitFor(MIM_DATA, data.size() + 2));
    EXPECT_LT(in_.Of(MIM_DATA)[data.size()].p2, data.back().p2);
    Shut(h);
    EXPECT_EQ(in_.All().back().msg, MIM_CLOSE);
}

TEST_F(LinuxMidiServicesE2E, OutputSendsAsManyBytesAsTheStatusCallsFor) {
    const std::string file = TempPath("tq-dump");
    ChildProcess dump({"jack_midi_dump", "tq-dump"}, file);
    ASSERT_TRUE(WaitForJackPort("tq-dump:input"));
    HMIDIOUT h = OpenOutput("tq-dump:input");
    ASSERT_NE(h, nullptr);
    struct Case {
        DWORD packed;
        Bytes wire;
    };
    const Case cases[] = {
        {0x00643C90, {0x90, 0x3C, 0x64}},  // note on
        {0x000005C0, {0xC0, 0x05}},        // program change: two bytes
        {0x004000E0, {0xE0, 0x00, 0x40}},  // pitch bend, centre
        {0x0080FF90, {0x90, 0xFF, 0x80}},  // data bytes go unmasked
        {0x00002ED5, {0xD5, 0x2E}},        // channel pressure
        {0x00000040, {0xD5, 0x40}},        // running status
        {0x000000F8, {0xF8}},              // timing clock
        {0x00107FF2, {0xF2, 0x7F, 0x10}},  // song position
        {0x000033F3, {0xF3, 0x33}},        // song select
    };
    for (const auto& c : cases) EXPECT_EQ(services_.midiOutShortMsg(h, c.packed), MMSYSERR_NOERROR);
    EXPECT_EQ(services_.midiOutShortMsg(h, 0x000000F0), MMSYSERR_INVALPARAM);

    DriverHeader sysex(6);
    const Bytes sysexBytes = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
    std::memcpy(sysex.data.data(), sysexBytes.data(), 6);
    ASSERT_EQ(services_.midiOutPrepareHeader(h, &sysex.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(services_.midiOutLongMsg(h, &sysex.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    ASSERT_TRUE(out_.WaitFor(MOM_DONE, 1));
    auto done = out_.Of(MOM_DONE);
    EXPECT_EQ(done.front().p1, reinterpret_cast<DWORD_PTR>(&sysex.hdr));
    EXPECT_NE(done.front().thread, std::this_thread::get_id());
    EXPECT_EQ(sysex.hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_EQ(services_.midiOutUnprepareHeader(h, &sysex.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);

    std::vector<Bytes> expected;
    for (const auto& c : cases) expected.push_back(c.wire);
    expected.push_back(sysexBytes);
    ASSERT_TRUE(WaitUntil([&] { return DumpedMessages(file).size() >= expected.size(); }));
    EXPECT_EQ(DumpedMessages(file), expected);
    EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
    auto all = out_.All();
    EXPECT_EQ(all.front().msg, MOM_OPEN);
    EXPECT_EQ(all.back().msg, MOM_CLOSE);
    std::remove(file.c_str());
}

// A block is handed back done only once JACK took it from us: with the server stopped after
// the connection carried a first message, a block sent then waits for its MOM_DONE; once the
// server goes on, it goes out whole and comes back.
TEST_F(LinuxMidiServicesE2E, ABlockIsHandedBackOnlyOnceTheServerTookIt) {
    JackPeer peer("tq-confirm");
    ASSERT_TRUE(peer.Ok());
    ASSERT_TRUE(WaitForJackPort(peer.InPort()));
    HMIDIOUT h = OpenOutput(peer.InPort());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(services_.midiOutShortMsg(h, 0x00403C90), MMSYSERR_NOERROR);
    std::vector<Bytes> received;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& event : peer.Received()) received.push_back(std::move(event));
        return !received.empty();
    }));
    ASSERT_EQ(kill(server_->Pid(), SIGSTOP), 0);
    struct Continue {
        pid_t pid;
        ~Continue() { kill(pid, SIGCONT); }
    } resume{server_->Pid()};
    DriverHeader block(5);
    const Bytes bytes = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
    std::memcpy(block.data.data(), bytes.data(), bytes.size());
    ASSERT_EQ(services_.midiOutPrepareHeader(h, &block.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(services_.midiOutLongMsg(h, &block.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(out_.Of(MOM_DONE).empty()) << "handed back before the server took it";
    kill(server_->Pid(), SIGCONT);
    ASSERT_TRUE(out_.WaitFor(MOM_DONE, 1));
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& event : peer.Received()) received.push_back(std::move(event));
        return received.size() >= 2;
    }));
    EXPECT_EQ(received.back(), bytes);
    EXPECT_EQ(services_.midiOutUnprepareHeader(h, &block.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(LinuxMidiServicesE2E, ResetSilencesWhatIsSounding) {
    JackPeer peer("tq-synth");
    ASSERT_TRUE(peer.Ok());
    HMIDIOUT h = OpenOutput("tq-synth:in");
    ASSERT_NE(h, nullptr);
    for (DWORD m : {0x643C90u, 0x644090u, 0x503E93u, 0x004090u}) services_.midiOutShortMsg(h, m);
    std::size_t played = 0;
    ASSERT_TRUE(WaitUntil([&] { return (played += peer.Received().size()) == 4; }));
    ASSERT_EQ(services_.midiOutReset(h), MMSYSERR_NOERROR);
    std::vector<Bytes> expected = {{0x80, 0x3C, 0x00}, {0x83, 0x3E, 0x00}};
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        expected.push_back({static_cast<std::uint8_t>(0xB0 | ch), 64, 0});
        expected.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
    }
    std::vector<Bytes> got;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& e : peer.Received()) got.push_back(e);
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
}

// A block goes out as one event when the server's port buffer can take it (32,720 bytes on
// jackd2 1.9.21); a larger one goes out in pieces of the largest event, in order, never cut
// short and never refused.
TEST_F(LinuxMidiServicesE2E, LongMessagesGoOutWholeOrInPiecesNeverCut) {
    JackPeer peer("tq-long");
    ASSERT_TRUE(peer.Ok());
    HMIDIOUT h = OpenOutput("tq-long:in");
    ASSERT_NE(h, nullptr);
    std::size_t done = 0;
    for (std::size_t size : {std::size_t{16380}, std::size_t{20000}, std::size_t{65000}}) {
        DriverHeader block(size);
        for (std::size_t i = 0; i < size; ++i) block.data[i] = static_cast<char>(i % 100);
        block.data.front() = static_cast<char>(0xF0);
        block.data.back() = static_cast<char>(0xF7);
        ASSERT_EQ(services_.midiOutPrepareHeader(h, &block.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(services_.midiOutLongMsg(h, &block.hdr, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        std::vector<Bytes> got;
        std::size_t bytes = 0;
        ASSERT_TRUE(WaitUntil([&] {
            for (auto& e : peer.Received()) {
                bytes += e.size();
                got.push_back(std::move(e));
            }
            return bytes >= size;
        })) << size;
        Bytes joined;
        for (const auto& e : got) joined.insert(joined.end(), e.begin(), e.end());
        EXPECT_TRUE(
            std::equal(joined.begin(), joined.end(), block.data.begin(), block.data.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
            << size;
        if (size <= 20000) {
            EXPECT_EQ(got.size(), 1u) << size << " bytes went as " << got.size() << " events";
        } else {
            ASSERT_GE(got.size(), 2u);
            for (const auto& e : got) EXPECT_LE(e.size(), got.front().size());
        }
        ASSERT_TRUE(out_.WaitFor(MOM_DONE, ++done));
        EXPECT_EQ(block.hdr.dwFlags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    }
    EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(LinuxMidiServicesE2E, MapperAnswersAlwaysAndOpensTheFirstOutput) {
    MIDIOUTCAPSW caps{};
    ASSERT_EQ(services_.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER);
    EXPECT_EQ(WideToUtf8(caps.szPname, MAXPNAMELEN), LinuxMidiServices::kMapperName);
    // The ALSA sequencer's outputs come first: on a desktop there is always one (Midi Through),
    // and the mapper opens it; without any output it answers that there is none.
    const UINT alsaOutputs = services_.midiOutGetNumDevs();
    HMIDIOUT h = nullptr;
    EXPECT_EQ(services_.midiOutOpen(&h, MIDI_MAPPER, Recorder::Proc(), out_.Instance(),
                                    CALLBACK_FUNCTION),
              alsaOutputs == 0 ? MIDIERR_NODEVICE : MMSYSERR_NOERROR);
    if (h != nullptr) {
        EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
        h = nullptr;
    }

    JackPeer peer("tq-first-out");
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(JackOutputs(services_), 1u);
    ASSERT_EQ(services_.midiOutOpen(&h, MIDI_MAPPER, Recorder::Proc(), out_.Instance(),
                                    CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(services_.midiOutShortMsg(h, 0x7F4591), MMSYSERR_NOERROR);
    if (alsaOutputs == 0) {  // the peer's port is the first output: what was sent reaches it
        std::vector<Bytes> got;
        ASSERT_TRUE(WaitUntil([&] {
            for (auto& e : peer.Received()) got.push_back(e);
            return !got.empty();
        }));
        EXPECT_EQ(got.front(), (Bytes{0x91, 0x45, 0x7F}));
    }
    EXPECT_EQ(services_.midiOutClose(h), MMSYSERR_NOERROR);
}

// Header, open and handle rules are the contract's (below); what the system does not offer is ours.
TEST_F(LinuxMidiServicesE2E, VolumeCachingAndDriverMessagesAreNotSupported) {
    JackPeer peer("tq-refuse");
    ASSERT_TRUE(peer.Ok());
    HMIDIOUT ho = OpenOutput("tq-refuse:in");
    ASSERT_NE(ho, nullptr);
    const auto number = reinterpret_cast<HMIDIOUT>(
        static_cast<std::uintptr_t>(OutputNumber(services_, "tq-refuse:in")));
    DWORD volume = 0;
    WORD patches[128] = {};
    EXPECT_EQ(services_.midiOutGetVolume(ho, &volume), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(services_.midiOutSetVolume(number, 0x1234), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(services_.midiOutCachePatches(ho, 0, patches, MIDI_CACHE_ALL), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(services_.midiOutCacheDrumPatches(ho, 0, patches, MIDI_CACHE_ALL),
              MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(services_.midiOutMessage(ho, 0x800, 0, 0), MMSYSERR_NOTSUPPORTED);
    EXPECT_EQ(services_.midiOutClose(ho), MMSYSERR_NOERROR);
}

// Polls a fresh count until the named port is listed (a server that came back is found in the
// background, within a second or so); its number, or -1.
int WaitForInput(MidiServices& s, const std::string& name) {
    int id = -1;
    WaitUntil([&] { return (id = InputNumber(s, name)) >= 0; });
    return id;
}
int WaitForOutput(MidiServices& s, const std::string& name) {
    int id = -1;
    WaitUntil([&] { return (id = OutputNumber(s, name)) >= 0; });
    return id;
}

// The server stalls, then dies, under open devices: nothing hangs, sends are refused while it
// cannot take them, the devices of the dead server do not hold up the next one (an input of the
// new server opens while an output of the old one is still open), and they close.
TEST(LinuxMidiServicesServerGone, NothingHangsAndANewServerIsFound) {
    Recorder in, out, in2, out2;
    LinuxMidiServices services;
    HMIDIIN hi = nullptr;
    HMIDIOUT ho = nullptr;
    {
        JackServer server("-gone");
        ASSERT_TRUE(server.Ready());
        auto peer = std::make_unique<JackPeer>("tq-gone");
        ASSERT_TRUE(peer->Ok());
        ASSERT_EQ(services.midiInOpen(&hi, static_cast<UINT>(InputNumber(services, "tq-gone:out")),
                                      Recorder::Proc(), in.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiOutOpen(&ho, static_cast<UINT>(OutputNumber(services, "tq-gone:in")),
                                       Recorder::Proc(), out.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiInStart(hi), MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiOutShortMsg(ho, 0x643C90), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitUntil([&] { return !peer->Received().empty(); }));

        // Far more than our output ring holds (128 KiB, 7 bytes per message).
        auto flood = [&](MMRESULT& last) {
            int refused = 0;
            for (int i = 0; i < 40000; ++i) {
                last = services.midiOutShortMsg(ho, 0x643C90);
                if (last != MMSYSERR_NOERROR) ++refused;
            }
            return refused;
        };
        MMRESULT last = MMSYSERR_NOERROR;
        kill(server.Pid(), SIGSTOP);
        std::this_thread::sleep_for(
            20ms);  // a cycle under way when it stopped still empties the ring
        auto start = std::chrono::steady_clock::now();
        EXPECT_GE(flood(last), 40000 - (1 << 17) / 7) << "more than the ring holds went in";
        EXPECT_EQ(last, MIDIERR_NOTREADY);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "a stalled server blocks sends";
        kill(server.Pid(), SIGCONT);
        EXPECT_TRUE(WaitUntil([&] { return services.midiOutShortMsg(ho, 0x643C90) == 0; }));

        server.Stop();
        // libjack crashes closing a client of a dead server once an open has failed: the test's
        // own client goes before ours looks for a new server.
        peer.reset();
        start = std::chrono::steady_clock::now();
        EXPECT_GT(flood(last), 0);
        EXPECT_EQ(last, MIDIERR_NODEVICE);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(JackInputs(services), 0u);
        EXPECT_EQ(JackOutputs(services), 0u);
    }

    JackServer again("-gone");  // the same name: see JackServer::MakeDefault
    ASSERT_TRUE(again.Ready());
    JackPeer peer("tq-again");
    ASSERT_TRUE(peer.Ok());
    const int inId = WaitForInput(services, "tq-again:out");
    ASSERT_GE(inId, 0) << "the new server was not found";
    HMIDIIN hi2 = nullptr;
    ASSERT_EQ(services.midiInOpen(&hi2, static_cast<UINT>(inId), Recorder::Proc(), in2.Instance(),
                                  CALLBACK_FUNCTION),
              MMSYSERR_NOERROR)
        << "the dead server's open devices held up the new one";
    ASSERT_EQ(services.midiInStart(hi2), MMSYSERR_NOERROR);
    peer.Send({0x90, 0x3C, 0x22});
    ASSERT_TRUE(in2.WaitFor(MIM_DATA, 1));
    EXPECT_EQ(in2.Of(MIM_DATA).front().p1, 0x223C90u);
    const int outId = WaitForOutput(services, "tq-again:in");
    ASSERT_GE(outId, 0);
    HMIDIOUT ho2 = nullptr;
    ASSERT_EQ(services.midiOutOpen(&ho2, static_cast<UINT>(outId), Recorder::Proc(),
                                   out2.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiOutShortMsg(ho2, 0x213C90), MMSYSERR_NOERROR);
    std::vector<Bytes> got;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& e : peer.Received()) got.push_back(e);
        return !got.empty();
    }));
    EXPECT_EQ(got.front(), (Bytes{0x90, 0x3C, 0x21}));

    // The dead server's devices close without a word to any server.
    EXPECT_EQ(services.midiOutShortMsg(ho, 0x643C90), MIDIERR_NODEVICE);
    EXPECT_EQ(services.midiInReset(hi), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiInClose(hi), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiOutClose(ho), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiInReset(hi2), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiInClose(hi2), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiOutClose(ho2), MMSYSERR_NOERROR);
}

// A server stopped with SIGSTOP answers nothing. No call waits on it without a bound: counting,
// capabilities, reset and close answer at once, an open gives up after a bounded wait (and at
// once while the server stays stuck), sends are refused after a bounded wait. Once the server
// goes on, everything works again. The figures are printed; the bounds asserted are loose
// (the machine is shared), far below the 38 s a close used to wait.
TEST(LinuxMidiServicesServerHung, NoCallWaitsWithoutBound) {
    JackServer server("-hung");
    ASSERT_TRUE(server.Ready());
    JackPeer peer("tq-hung");
    ASSERT_TRUE(peer.Ok());
    Recorder in, out;
    LinuxMidiServices services;
    HMIDIIN hi = nullptr;
    HMIDIOUT ho = nullptr;
    const UINT inId = static_cast<UINT>(InputNumber(services, "tq-hung:out"));
    const UINT outId = static_cast<UINT>(OutputNumber(services, "tq-hung:in"));
    ASSERT_EQ(services.midiInOpen(&hi, inId, Recorder::Proc(), in.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiOutOpen(&ho, outId, Recorder::Proc(), out.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiInStart(hi), MMSYSERR_NOERROR);

    using Ms = std::chrono::duration<double, std::milli>;
    auto timed = [](const char* what, auto call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double ms = Ms(std::chrono::steady_clock::now() - start).count();
        std::cout << "  server stopped: " << what << " " << ms << " ms\n";
        return ms;
    };
    kill(server.Pid(), SIGSTOP);
    std::this_thread::sleep_for(20ms);
    MIDIINCAPSW inCaps{};
    MIDIOUTCAPSW outCaps{};
    EXPECT_LT(timed("midiInGetNumDevs", [&] { services.midiInGetNumDevs(); }), 500);
    EXPECT_LT(timed("midiOutGetNumDevs", [&] { services.midiOutGetNumDevs(); }), 500);
    EXPECT_EQ(JackInputs(services), 1u);
    EXPECT_EQ(JackOutputs(services), 1u);
    EXPECT_LT(timed("midiInGetDevCapsW",
                    [&] { EXPECT_EQ(services.midiInGetDevCapsW(0, &inCaps, sizeof inCaps), 0u); }),
              500);
    EXPECT_LT(
        timed("midiOutGetDevCapsW",
              [&] { EXPECT_EQ(services.midiOutGetDevCapsW(0, &outCaps, sizeof outCaps), 0u); }),
        500);
    EXPECT_LT(
        timed("midiOutShortMsg", [&] { EXPECT_EQ(services.midiOutShortMsg(ho, 0x643C90), 0u); }),
        500);
    EXPECT_LT(timed("midiInStop", [&] { EXPECT_EQ(services.midiInStop(hi), 0u); }), 500);
    EXPECT_LT(timed("midiInReset", [&] { EXPECT_EQ(services.midiInReset(hi), 0u); }), 500);
    EXPECT_LT(timed("midiInClose", [&] { EXPECT_EQ(services.midiInClose(hi), 0u); }), 500);
    EXPECT_LT(timed("midiOutReset", [&] { EXPECT_EQ(services.midiOutReset(ho), 0u); }), 500);
    EXPECT_LT(timed("midiOutClose", [&] { EXPECT_EQ(services.midiOutClose(ho), 0u); }), 1000);
    // Opening waits on the server: bounded, then refused at once while it stays stuck.
    EXPECT_LT(timed("midiInOpen (first)",
                    [&] {
                        EXPECT_EQ(services.midiInOpen(&hi, inId, Recorder::Proc(), in.Instance(),
                                                      CALLBACK_FUNCTION),
                                  MIDIERR_NOTREADY);
                    }),
              4000);
    std::this_thread::sleep_for(JackServerCalls::kStuck);
    EXPECT_LT(timed("midiOutOpen (stuck)",
                    [&] {
                        EXPECT_EQ(services.midiOutOpen(&ho, outId, Recorder::Proc(), out.Instance(),
                                                       CALLBACK_FUNCTION),
                                  MIDIERR_NOTREADY);
                    }),
              500);
    kill(server.Pid(), SIGCONT);

    // Everything works again, and the connections the late calls made were undone.
    ASSERT_TRUE(WaitUntil([&] {
        return services.midiInOpen(&hi, inId, Recorder::Proc(), in.Instance(), CALLBACK_FUNCTION) ==
               MMSYSERR_NOERROR;
    }));
    ASSERT_EQ(services.midiOutOpen(&ho, outId, Recorder::Proc(), out.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(services.midiInStart(hi), MMSYSERR_NOERROR);
    peer.Received();
    peer.Send({0x90, 0x3C, 0x23});
    ASSERT_TRUE(in.WaitFor(MIM_DATA, 1));
    EXPECT_EQ(in.Of(MIM_DATA).size(), 1u) << "one connection only";
    EXPECT_EQ(services.midiOutShortMsg(ho, 0x243C90), MMSYSERR_NOERROR);
    std::vector<Bytes> got;
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& e : peer.Received()) got.push_back(e);
        return !got.empty() && got.back() == Bytes{0x90, 0x3C, 0x24};
    }));
    std::this_thread::sleep_for(20ms);
    for (auto& e : peer.Received()) got.push_back(e);
    EXPECT_EQ(std::count(got.begin(), got.end(), Bytes{0x90, 0x3C, 0x24}), 1);
    EXPECT_EQ(services.midiInReset(hi), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiInClose(hi), MMSYSERR_NOERROR);
    EXPECT_EQ(services.midiOutClose(ho), MMSYSERR_NOERROR);
}

// What the window pays, about once a second, to follow the ports: a count and the caps of
// every device. Printed for the record (take the figures from an optimised build); the bound
// asserted only catches a count that waits for the server each time (a connection attempt
// costs 3-60 ms here, a stopped server holds it for ever). The first count of a services
// object waits for its first search for a server, by design, and is left out.
TEST(LinuxMidiServicesCost, CountAndCapsAreCheap) {
    auto measure = [](MidiServices& s, const char* label) {
        constexpr int kRounds = 200;
        s.midiInGetNumDevs();
        using Us = std::chrono::duration<double, std::micro>;
        double count = 0, caps = 0;
        UINT devices = 0;
        for (int i = 0; i < kRounds; ++i) {
            auto t = std::chrono::steady_clock::now();
            devices = s.midiInGetNumDevs() + s.midiOutGetNumDevs();
            count += Us(std::chrono::steady_clock::now() - t).count() / 2;
            t = std::chrono::steady_clock::now();
            MIDIINCAPSW in{};
            MIDIOUTCAPSW out{};
            s.midiInGetDevCapsW(0, &in, sizeof in);
            s.midiOutGetDevCapsW(0, &out, sizeof out);
            caps += Us(std::chrono::steady_clock::now() - t).count() / 2;
        }
        std::cout << "  " << label << ": " << devices << " devices; count " << count / kRounds
                  << " us per call, caps " << caps / kRounds << " us per call\n";
        return std::max(count, caps) / kRounds;
    };
    {
        const std::string absent = "traqueta-absent-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
        LinuxMidiServices services;
        EXPECT_LT(measure(services, "no JACK server"), 20000.0);
    }
    JackServer server("-cost");
    ASSERT_TRUE(server.Ready());
    std::vector<std::unique_ptr<JackPeer>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back(std::make_unique<JackPeer>("tq-cost" + std::to_string(i)));
    LinuxMidiServices services;
    EXPECT_LT(measure(services, "JACK server, 8 peers"), 20000.0);
}

// ---- no MIDI system at all

// Everything written to standard output and error while it lives, at the descriptor level
// (what libraries print with write(2) or stdio alike).
class CapturedOutput {
public:
    CapturedOutput() : path_(TempPath("tq-quiet")) {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    std::string Finish() {
        std::fflush(nullptr);
        std::cout.flush();
        std::cerr.flush();
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
        std::string text = ReadFile(path_);
        std::remove(path_.c_str());
        return text;
    }

private:
    std::string path_;
    int savedOut_ = -1;
    int savedErr_ = -1;
};

TEST(LinuxMidiServicesWithoutSystems, CountNothingAndPrintNothing) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    const std::string absent = "traqueta-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", absent.c_str(), 1);
    Recorder recorder;
    MMRESULT inCaps, inOpen, outOpen, mapperOpen, mapperCaps;
    UINT inputs, outputs;
    MIDIOUTCAPSW caps{};
    CapturedOutput captured;
    {
        LinuxMidiServices services;
        inputs = services.midiInGetNumDevs();
        outputs = services.midiOutGetNumDevs();
        MIDIINCAPSW inCapsRecord{};
        inCaps = services.midiInGetDevCapsW(0, &inCapsRecord, sizeof inCapsRecord);
        HMIDIIN hi = nullptr;
        inOpen =
            services.midiInOpen(&hi, 0, Recorder::Proc(), recorder.Instance(), CALLBACK_FUNCTION);
        HMIDIOUT ho = nullptr;
        outOpen =
            services.midiOutOpen(&ho, 0, Recorder::Proc(), recorder.Instance(), CALLBACK_FUNCTION);
        mapperCaps = services.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps);
        mapperOpen = services.midiOutOpen(&ho, MIDI_MAPPER, Recorder::Proc(), recorder.Instance(),
                                          CALLBACK_FUNCTION);
    }
    const std::string printed = captured.Finish();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(outputs, 0u);
    EXPECT_EQ(inCaps, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(inOpen, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(outOpen, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mapperCaps, MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER);
    EXPECT_EQ(mapperOpen, MIDIERR_NODEVICE);
    EXPECT_EQ(recorder.Count(), 0u);
}

// ---- the contract every backend keeps (tests/support/MidiServicesConformance.h), here on a
// private JACK server with a JACK client of the test's own at the other end of both devices

class JackRig {
public:
    static constexpr bool kOwnErrorTexts = true;
    static constexpr int kRounds = 20;
    static const char* OwnErrorText(MMRESULT code) { return LinuxMidiServices::ErrorText(code); }
    static void SetUpTestSuite() {
        server_ = std::make_unique<JackServer>();
        server_->MakeDefault();
    }
    static void TearDownTestSuite() { server_.reset(); }

    JackRig() { EXPECT_TRUE(server_->Ready() && peer_.Ok()) << "no server or no peer"; }

    MidiServices& Services() { return services_; }
    UINT Input() { return Listed(InputNumber(services_, peer_.OutPort())); }
    UINT Output() { return Listed(OutputNumber(services_, peer_.InPort())); }
    void Send(Bytes message) { EXPECT_TRUE(peer_.Send(message)); }
    void StartFlood() {
        if (flooding_) return;
        peer_.StartBurst(1'000'000'000, 40'000);
        flooding_ = true;
    }

private:
    static UINT Listed(int number) {
        EXPECT_GE(number, 0) << "the peer's port is not listed";
        return static_cast<UINT>(number);
    }

    static inline std::unique_ptr<JackServer> server_;
    JackPeer peer_{"tq-contract"};
    LinuxMidiServices services_;
    bool flooding_ = false;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Jack, MidiServicesRefusals, ::testing::Types<JackRig>);
INSTANTIATE_TYPED_TEST_SUITE_P(Jack, MidiServicesContract, ::testing::Types<JackRig>);

}  // namespace
