// The Linux services: their error texts, and their own rules (device numbers, names, the
// mapper, what goes out, headers handed back, ports that come and go) over a MIDI system in
// memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/alsa/AlsaSequencer.h"
#include "platform/backends/fake/FakePortSystems.h"
#include "platform/backends/linux/LinuxMidiServices.h"
#include "tests/support/HexText.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;

TEST(LinuxErrorText, EveryResultCodeHasItsOwnWording) {
    LinuxMidiServices services;
    std::set<std::string> seen;
    std::vector<MMRESULT> codes;
    for (MMRESULT c = MMSYSERR_NOERROR; c <= MMSYSERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT c = MIDIERR_BASE; c <= MIDIERR_LASTERROR; ++c) codes.push_back(c);
    for (MMRESULT code : codes) {
        WCHAR in[MAXERRORLENGTH] = {};
        WCHAR out[MAXERRORLENGTH] = {};
        ASSERT_EQ(services.midiInGetErrorTextW(code, in, MAXERRORLENGTH), MMSYSERR_NOERROR);
        ASSERT_EQ(services.midiOutGetErrorTextW(code, out, MAXERRORLENGTH), MMSYSERR_NOERROR);
        const std::string text = WideToUtf8(in, MAXERRORLENGTH);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text, WideToUtf8(out, MAXERRORLENGTH));
        EXPECT_TRUE(seen.insert(text).second) << "same text twice: " << text;
    }
    WCHAR text[MAXERRORLENGTH];
    for (MMRESULT bad : {MMRESULT{22}, MMRESULT{63}, MMRESULT{72}, MMRESULT{9999}})
        EXPECT_EQ(services.midiInGetErrorTextW(bad, text, MAXERRORLENGTH), MMSYSERR_BADERRNUM);
    // A short buffer gets the start of the text, still terminated.
    WCHAR shortText[8];
    ASSERT_EQ(services.midiOutGetErrorTextW(MMSYSERR_BADDEVICEID, shortText, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(WideToUtf8(shortText, 8),
              std::string(LinuxMidiServices::ErrorText(MMSYSERR_BADDEVICEID)).substr(0, 7));
    EXPECT_EQ(services.midiOutGetErrorTextW(MMSYSERR_ERROR, nullptr, 0), MMSYSERR_INVALPARAM);
}

}  // namespace

// ---- the services' own rules, over a MIDI system in memory (FakePortSystems)

namespace {

using namespace traqueta;
using test::ContractRecorder;
using test::DriverHeader;
using test::HexText;
using test::WaitUntil;
using Bytes = std::vector<std::uint8_t>;

std::string CapsName(const WCHAR* name) { return WideToUtf8(name, MAXPNAMELEN); }

class OverFakeSystems : public ::testing::Test {
protected:
    HMIDIIN OpenIn(UINT device, ContractRecorder& recorder, MMRESULT expected = MMSYSERR_NOERROR) {
        HMIDIIN h = nullptr;
        EXPECT_EQ(services_.midiInOpen(&h, device, ContractRecorder::Callback(),
                                       recorder.Instance(), CALLBACK_FUNCTION),
                  expected);
        return h;
    }
    HMIDIOUT OpenOut(UINT device, ContractRecorder& recorder,
                     MMRESULT expected = MMSYSERR_NOERROR) {
        HMIDIOUT h = nullptr;
        EXPECT_EQ(services_.midiOutOpen(&h, device, ContractRecorder::Callback(),
                                        recorder.Instance(), CALLBACK_FUNCTION),
                  expected);
        return h;
    }
    void Queue(HMIDIIN h, DriverHeader& header) {
        ASSERT_EQ(services_.midiInPrepareHeader(h, &header.hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(services_.midiInAddBuffer(h, &header.hdr, sizeof(MIDIHDR)), 0u);
    }
    std::vector<std::string> InputNames() {
        std::vector<std::string> names;
        for (UINT i = 0; i < services_.midiInGetNumDevs(); ++i) {
            MIDIINCAPSW caps{};
            EXPECT_EQ(services_.midiInGetDevCapsW(i, &caps, sizeof caps), 0u);
            names.push_back(CapsName(caps.szPname));
        }
        return names;
    }
    // The short messages the input delivered, packed.
    static std::vector<DWORD_PTR> Shorts(const ContractRecorder& recorder) {
        std::vector<DWORD_PTR> packed;
        for (const auto& e : recorder.Of(MIM_DATA)) packed.push_back(e.p1);
        return packed;
    }
    std::vector<std::string> ReceivedHex(const std::string& destination) {
        std::vector<std::string> hex;
        for (const Bytes& event : fake_.Received(destination)) hex.push_back(HexText(event));
        return hex;
    }

    ContractRecorder in_;  // first: outlive the services' threads
    ContractRecorder out_;
    std::unique_ptr<FakePortSystems> owned_ = std::make_unique<FakePortSystems>();
    FakePortSystems& fake_ = *owned_;
    LinuxMidiServices services_{std::move(owned_)};
};

// Device n is entry n of the list the last count took; an open finds that entry's port again
// by name, so a number never opens another port than the one it stood for, and a port that
// went away meanwhile is refused without a callback.
TEST_F(OverFakeSystems, NumbersFollowTheLastCountAndOpenTheirPortByName) {
    fake_.AddSource("a:out 20:0");
    fake_.AddSource("b:out 21:0");
    fake_.AddSource("c:out", PortSystem::kJack);
    ASSERT_EQ(InputNames(), (std::vector<std::string>{"a:out 20:0", "b:out 21:0", "c:out"}));
    MIDIINCAPSW caps{};
    ASSERT_EQ(services_.midiInGetDevCapsW(2, &caps, sizeof caps), 0u);
    EXPECT_EQ(caps.wPid, 2) << "the product tells the system";

    fake_.Remove("b:out 21:0");
    fake_.AddSource("d:out");
    OpenIn(1, in_, MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in_.Count(), 0u) << "a refused open called back";
    EXPECT_EQ(services_.midiInGetDevCapsW(3, &caps, sizeof caps), MMSYSERR_BADDEVICEID)
        << "d is not counted yet";
    HMIDIIN c = OpenIn(2, in_);  // still "c:out", whatever the list is now
    ASSERT_EQ(services_.midiInStart(c), 0u);
    fake_.Play("a:out 20:0", {0x90, 0x01, 0x01});
    fake_.Play("c:out", {0x90, 0x02, 0x02});
    fake_.WaitIdle();
    EXPECT_EQ(Shorts(in_), (std::vector<DWORD_PTR>{0x020290}));
    ASSERT_EQ(services_.midiInReset(c), 0u);
    ASSERT_EQ(services_.midiInClose(c), 0u);

    // Back under its name, it is a new port at the end of the list.
    fake_.Restore("b:out 21:0");
    ASSERT_EQ(InputNames(),
              (std::vector<std::string>{"a:out 20:0", "c:out", "d:out", "b:out 21:0"}));
    ContractRecorder again;
    HMIDIIN b = OpenIn(3, again);
    ASSERT_EQ(services_.midiInStart(b), 0u);
    fake_.Play("b:out 21:0", {0xC0, 0x05});
    fake_.WaitIdle();
    EXPECT_EQ(Shorts(again), (std::vector<DWORD_PTR>{0x05C0}));
    ASSERT_EQ(services_.midiInClose(b), 0u);
    // One end for ALSA (refused by b, used by b later) and one for JACK (c's).
    EXPECT_EQ(fake_.EndsMade(), 2) << "an end given back is used again";
}

// A name longer than the record keeps its start and its end (the port's numbers); the mapper
// has a name of its own and opens the first output there is now, not at the last count.
TEST_F(OverFakeSystems, NamesFitTheRecordAndTheMapperOpensTheFirstOutputNow) {
    const std::string longName = "A Very Long Synthesizer Name:Port Name Too 128:0";
    fake_.AddDestination(longName);
    fake_.AddDestination("y:in", PortSystem::kJack);
    ASSERT_EQ(services_.midiOutGetNumDevs(), 2u);
    MIDIOUTCAPSW caps{};
    ASSERT_EQ(services_.midiOutGetDevCapsW(0, &caps, sizeof caps), 0u);
    const std::string shown = CapsName(caps.szPname);
    EXPECT_EQ(shown, ShortName(longName));
    EXPECT_LE(shown.size(), longName.size());
    EXPECT_EQ(shown.substr(0, 10), longName.substr(0, 10));
    EXPECT_EQ(shown.substr(shown.size() - 6), " 128:0");
    EXPECT_EQ(caps.wTechnology, MOD_MIDIPORT);
    ASSERT_EQ(services_.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), 0u);
    EXPECT_EQ(CapsName(caps.szPname), LinuxMidiServices::kMapperName);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER);

    fake_.Remove(longName);  // no count since
    HMIDIOUT mapper = OpenOut(MIDI_MAPPER, out_);
    ASSERT_EQ(services_.midiOutShortMsg(mapper, 0x403C90), 0u);
    EXPECT_EQ(ReceivedHex("y:in"), (std::vector<std::string>{"90 3C 40"}));
    ASSERT_EQ(services_.midiOutClose(mapper), 0u);
    fake_.Remove("y:in");
    OpenOut(MIDI_MAPPER, out_, MIDIERR_NODEVICE);
}

// What goes out, byte for byte: running status is expanded (a system common message ends it, a
// real-time one does not), a block in pieces goes as one event, and a reset silences what
// sounds.
TEST_F(OverFakeSystems, OutputSendsEveryMessageAsItsBytes) {
    fake_.AddDestination("synth:in");
    ASSERT_EQ(services_.midiOutGetNumDevs(), 1u);
    HMIDIOUT h = OpenOut(0, out_);
    struct Case {
        DWORD packed;
        MMRESULT result;
        const char* sent;  // nullptr: nothing
    } cases[] = {
        {0x00403C, MMSYSERR_INVALPARAM, nullptr},  // data first, no running status yet
        {0x403C91, 0, "91 3C 40"},
        {0x004440, 0, "91 40 44"},  // running status
        {0x0000F8, 0, "F8"},        // real time: running status goes on
        {0x00003E, 0, "91 3E 00"},
        {0x0001F3, 0, "F3 01"},  // system common ends it
        {0x00003E, MMSYSERR_INVALPARAM, nullptr},
        {0x0000F0, MMSYSERR_INVALPARAM, nullptr},  // a block goes through midiOutLongMsg
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(services_.midiOutShortMsg(h, c.packed), c.result) << std::hex << c.packed;
        if (c.sent) expected.push_back(c.sent);
    }
    EXPECT_EQ(ReceivedHex("synth:in"), expected);

    // A block in two pieces, as input hands one over in buffers.
    DriverHeader first(3), second(2);
    const Bytes a = {0xF0, 0x01, 0x02}, b = {0x03, 0xF7};
    std::copy(a.begin(), a.end(), first.data.begin());
    std::copy(b.begin(), b.end(), second.data.begin());
    for (DriverHeader* header : {&first, &second}) {
        ASSERT_EQ(services_.midiOutPrepareHeader(h, &header->hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(services_.midiOutLongMsg(h, &header->hdr, sizeof(MIDIHDR)), 0u);
    }
    expected.push_back("F0 01 02 03 F7");
    EXPECT_EQ(ReceivedHex("synth:in"), expected);

    // The notes still on (3C and 40) are ended, then every channel's sustain and notes.
    ASSERT_EQ(services_.midiOutReset(h), 0u);
    expected.push_back("81 3C 00");
    expected.push_back("81 40 00");
    for (int channel = 0; channel < 16; ++channel) {
        char cc[16];
        std::snprintf(cc, sizeof cc, "%02X 40 00", 0xB0 + channel);
        expected.push_back(cc);
        std::snprintf(cc, sizeof cc, "%02X 7B 00", 0xB0 + channel);
        expected.push_back(cc);
    }
    EXPECT_EQ(ReceivedHex("synth:in"), expected);
    ASSERT_EQ(services_.midiOutClose(h), 0u);
}

// Every header comes back to its owner once: a block a stop cut short goes back damaged with
// the bytes that came, the empty headers at the reset; a close hands back each block sent
// before MOM_CLOSE, and sends a block still being joined as it stands.
TEST_F(OverFakeSystems, HeadersComeBackOnceByStopResetAndClose) {
    fake_.AddSource("keys:out");
    fake_.AddDestination("synth:in");
    ASSERT_EQ(services_.midiInGetNumDevs(), 1u);
    ASSERT_EQ(services_.midiOutGetNumDevs(), 1u);

    HMIDIIN in = OpenIn(0, in_);
    DriverHeader h1(64), h2(64);
    Queue(in, h1);
    Queue(in, h2);
    ASSERT_EQ(services_.midiInStart(in), 0u);
    fake_.Play("keys:out", {0xF0, 0x7E, 0x01});  // a block begun, not ended
    fake_.WaitIdle();
    EXPECT_TRUE(in_.Of(MIM_LONGDATA).empty());
    ASSERT_EQ(services_.midiInStop(in), 0u);
    const auto damaged = in_.Of(MIM_LONGERROR);
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].p1, reinterpret_cast<DWORD_PTR>(&h1.hdr));
    EXPECT_EQ(HexText(h1.Recorded()), "F0 7E 01");
    ASSERT_EQ(services_.midiInReset(in), 0u);
    const auto back = in_.Of(MIM_LONGDATA);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].p1, reinterpret_cast<DWORD_PTR>(&h2.hdr));
    EXPECT_EQ(back[0].recorded, 0u);
    ASSERT_EQ(services_.midiInClose(in), 0u);

    HMIDIOUT out = OpenOut(0, out_);
    std::vector<std::unique_ptr<DriverHeader>> blocks;
    for (int i = 0; i < 50; ++i) {
        blocks.push_back(std::make_unique<DriverHeader>(6));
        const Bytes bytes = test::SysexBlock(6);
        std::copy(bytes.begin(), bytes.end(), blocks.back()->data.begin());
        ASSERT_EQ(services_.midiOutPrepareHeader(out, &blocks.back()->hdr, sizeof(MIDIHDR)), 0u);
        ASSERT_EQ(services_.midiOutLongMsg(out, &blocks.back()->hdr, sizeof(MIDIHDR)), 0u);
    }
    DriverHeader piece(3);  // F0 01 02, the rest never comes
    piece.data = {char(0xF0), 0x01, 0x02};
    piece.hdr.lpData = piece.data.data();
    ASSERT_EQ(services_.midiOutPrepareHeader(out, &piece.hdr, sizeof(MIDIHDR)), 0u);
    ASSERT_EQ(services_.midiOutLongMsg(out, &piece.hdr, sizeof(MIDIHDR)), 0u);
    ASSERT_EQ(services_.midiOutClose(out), 0u);
    const auto events = out_.All();
    ASSERT_EQ(events.back().msg, MOM_CLOSE);
    std::vector<DWORD_PTR> done;
    for (const auto& e : out_.Of(MOM_DONE)) done.push_back(e.p1);
    std::vector<DWORD_PTR> sent;
    for (const auto& block : blocks) sent.push_back(reinterpret_cast<DWORD_PTR>(&block->hdr));
    sent.push_back(reinterpret_cast<DWORD_PTR>(&piece.hdr));
    EXPECT_EQ(done, sent) << "each block once, in order, before MOM_CLOSE";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(out_.Count(), events.size()) << "a callback after the close";
    const auto received = ReceivedHex("synth:in");
    ASSERT_EQ(received.size(), blocks.size() + 1);
    EXPECT_EQ(received.back(), "F0 01 02");
}

// A port that goes away and comes back between two counts (a program that restarts faster
// than the window polls the list) is never seen by the count: the open device must go on as
// before. The input must hear the port that came back, whether it came back while input ran or
// while it was stopped, and the output must reach it, never sending to no one after it is back.
TEST_F(OverFakeSystems, APortThatGoesAndComesBackBetweenTwoCountsKeepsItsDevice) {
    enum class Return { kWhileRunning, kWhileStopped };
    for (Return when : {Return::kWhileRunning, Return::kWhileStopped}) {
        SCOPED_TRACE(when == Return::kWhileRunning ? "back while running" : "back while stopped");
        const std::string src = when == Return::kWhileRunning ? "seq:out" : "seq2:out";
        const std::string dst = when == Return::kWhileRunning ? "dump:in" : "dump2:in";
        fake_.AddSource(src);
        fake_.AddDestination(dst);
        services_.midiInGetNumDevs();
        services_.midiOutGetNumDevs();
        const UINT inNumber = services_.midiInGetNumDevs() - 1;
        const UINT outNumber = services_.midiOutGetNumDevs() - 1;

        ContractRecorder in, out;
        HMIDIIN hin = OpenIn(inNumber, in);
        HMIDIOUT hout = OpenOut(outNumber, out);
        DriverHeader header(64);
        Queue(hin, header);
        ASSERT_EQ(services_.midiInStart(hin), 0u);
        fake_.Play(src, {0x90, 0x01, 0x01});
        fake_.WaitIdle();
        ASSERT_EQ(services_.midiOutShortMsg(hout, 0x010190), 0u);

        if (when == Return::kWhileStopped) {
            ASSERT_EQ(services_.midiInStop(hin), 0u);
        }
        fake_.Remove(src);
        fake_.Remove(dst);
        // While it is gone the send reaches no one, and says nothing, as the systems do.
        EXPECT_EQ(services_.midiOutShortMsg(hout, 0x020290), 0u);
        fake_.Restore(src);
        fake_.Restore(dst);
        fake_.WaitIdle();  // the arrival announced
        if (when == Return::kWhileStopped) {
            ASSERT_EQ(services_.midiInStart(hin), 0u);
        }
        fake_.Play(src, {0x90, 0x03, 0x03});
        fake_.Play(src, {0xF0, 0x01, 0xF7});
        fake_.WaitIdle();
        EXPECT_EQ(Shorts(in), (std::vector<DWORD_PTR>{0x010190, 0x030390})) << "input went deaf";
        ASSERT_EQ(in.Of(MIM_LONGDATA).size(), 1u);
        EXPECT_EQ(HexText(header.Recorded()), "F0 01 F7");
        ASSERT_EQ(services_.midiOutShortMsg(hout, 0x030390), 0u);
        EXPECT_EQ(ReceivedHex(dst), (std::vector<std::string>{"90 01 01", "90 03 03"}))
            << "output sent to no one";
        for (const auto& e : in.All()) EXPECT_NE(e.msg, MIM_CLOSE);
        for (const auto& e : out.All()) EXPECT_NE(e.msg, MOM_CLOSE);

        ASSERT_EQ(services_.midiInReset(hin), 0u);
        ASSERT_EQ(services_.midiInClose(hin), 0u);
        ASSERT_EQ(services_.midiOutClose(hout), 0u);
    }
}

// A system that goes away under an open device (a JACK server that stops): sending answers
// MIDIERR_NODEVICE, its ports leave the list, and the device still closes.
TEST_F(OverFakeSystems, ASystemThatGoesAwayAnswersNoDevice) {
    fake_.AddDestination("alsa:in 20:0");
    fake_.AddDestination("jack:in", PortSystem::kJack);
    ASSERT_EQ(services_.midiOutGetNumDevs(), 2u);
    HMIDIOUT h = OpenOut(1, out_);
    fake_.LoseSystem(PortSystem::kJack);
    EXPECT_EQ(services_.midiOutShortMsg(h, 0x403C90), MIDIERR_NODEVICE);
    DriverHeader block(6);
    ASSERT_EQ(services_.midiOutPrepareHeader(h, &block.hdr, sizeof(MIDIHDR)), 0u);
    EXPECT_EQ(services_.midiOutLongMsg(h, &block.hdr, sizeof(MIDIHDR)), MIDIERR_NODEVICE);
    EXPECT_EQ(block.hdr.dwFlags, MHDR_PREPARED) << "a refused block stays the caller's";
    EXPECT_EQ(services_.midiOutGetNumDevs(), 1u);
    EXPECT_EQ(services_.midiOutClose(h), 0u);
    EXPECT_TRUE(fake_.Received("jack:in").empty());
}

}  // namespace
