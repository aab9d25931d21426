#include "platform/backends/fake/FakeMidiServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// WCHAR is char16_t here and wchar_t on Windows: both hold UTF-16.
using WString = std::basic_string<WCHAR>;
WString Wide(std::u16string_view text) { return WString(text.begin(), text.end()); }

struct Event {
    DWORD_PTR handle;
    UINT msg;
    DWORD_PTR p1;
    DWORD_PTR p2;
    DWORD recorded = 0;
    DWORD flags = 0;
    std::vector<std::uint8_t> bytes;  // what a returned input header held at that moment
};

// A driver callback that records every call. Once sealed, any further call counts as late,
// and so does one still running at the moment of sealing.
class Recorder {
public:
    static void CALLBACK Proc(HMIDI h, UINT msg, DWORD_PTR instance, DWORD_PTR p1,
                              DWORD_PTR p2) {
        auto* self = reinterpret_cast<Recorder*>(instance);
        self->active_.fetch_add(1);
        if (self->sealed_.load()) self->late_.fetch_add(1);
        Event e{reinterpret_cast<DWORD_PTR>(h), msg, p1, p2, 0, 0, {}};
        if (msg == MIM_LONGDATA || msg == MOM_DONE) {
            auto* header = reinterpret_cast<PMidiHdr>(p1);
            e.recorded = header->dwBytesRecorded;
            e.flags = header->dwFlags;
            if (msg == MIM_LONGDATA)
                e.bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        }
        {
            std::lock_guard lock(self->mu_);
            self->events_.push_back(e);
        }
        if (self->then) self->then(e);
        self->active_.fetch_sub(1);
    }

    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&Proc); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    std::vector<Event> Events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<Event> Of(UINT msg) {
        std::vector<Event> out;
        for (Event& e : Events())
            if (e.msg == msg) out.push_back(e);
        return out;
    }
    void Seal() {
        sealed_.store(true);
        if (active_.load() != 0) late_.fetch_add(1);
    }
    int Late() const { return late_.load(); }

    // Runs after recording, on the calling thread (re-entrancy tests). Set before use.
    std::function<void(const Event&)> then;

private:
    std::mutex mu_;
    std::vector<Event> events_;
    std::atomic<bool> sealed_{false};
    std::atomic<int> late_{0};
    std::atomic<int> active_{0};
};

// Driver headers with their data blocks; the addresses stay put.
struct Headers {
    Headers(std::size_t count, DWORD size) : data(count, std::vector<char>(size)), hdr(count) {
        for (std::size_t i = 0; i < count; ++i) {
            hdr[i].lpData = data[i].data();
            hdr[i].dwBufferLength = size;
        }
    }
    std::vector<std::vector<char>> data;
    std::vector<MIDIHDR> hdr;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

class FakeServices : public ::testing::Test {
protected:
    FakeServices() {
        FakeMidiServices::InputDevice keys;
        keys.name = "Keys In";
        keys.mid = 0x41;
        keys.pid = 0x7;
        keys.driverVersion = 0x0203;
        keys.support = 0x5;
        fake.AddInput(keys);
        FakeMidiServices::InputDevice pads;
        pads.name = "Pads In";
        fake.AddInput(pads);
        FakeMidiServices::OutputDevice port;
        port.name = "Port Out";
        fake.AddOutput(port);
        FakeMidiServices::OutputDevice synth;
        synth.name = "Synth Out";
        synth.mid = 0x22;
        synth.pid = 0x33;
        synth.driverVersion = 0x0401;
        synth.technology = MOD_WAVETABLE;
        synth.voices = 48;
        synth.notes = 64;
        synth.channelMask = 0x00FF;
        synth.support = MIDICAPS_CACHE | MIDICAPS_VOLUME;
        fake.AddOutput(synth);
    }

    HMIDIIN OpenIn(UINT device = 0) {
        HMIDIIN h = nullptr;
        EXPECT_EQ(fake.midiInOpen(&h, device, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    HMIDIOUT OpenOut(UINT device = 0) {
        HMIDIOUT h = nullptr;
        EXPECT_EQ(fake.midiOutOpen(&h, device, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        return h;
    }
    void Queue(HMIDIIN h, Headers& headers) {
        for (MIDIHDR& m : headers.hdr) {
            ASSERT_EQ(fake.midiInPrepareHeader(h, &m, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
            ASSERT_EQ(fake.midiInAddBuffer(h, &m, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        }
    }

    Recorder rec;  // declared first: outlives the fake's driver thread
    FakeMidiServices fake;
};

// ---- capabilities

TEST_F(FakeServices, CapsCarryTheConfiguredDeviceWithItsNameInUtf16) {
    FakeMidiServices::InputDevice longName;
    longName.name = "Caf\xC3\xA9 " + std::string(40, 'x');  // 'e' with acute, then too long
    fake.AddInput(longName);

    MIDIINCAPSW in;
    ASSERT_EQ(fake.midiInGetDevCapsW(0, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.wMid, 0x41);
    EXPECT_EQ(in.wPid, 0x7);
    EXPECT_EQ(in.vDriverVersion, 0x0203u);
    EXPECT_EQ(in.dwSupport, 0x5u);
    EXPECT_EQ(WString(in.szPname), Wide(u"Keys In"));

    ASSERT_EQ(fake.midiInGetDevCapsW(2, &in, sizeof in), MMSYSERR_NOERROR);
    WString cut = Wide(u"Caf\u00e9 ") + WString(26, L'x');
    EXPECT_EQ(WString(in.szPname), cut);  // 31 characters and the zero
    EXPECT_EQ(cut.size(), MAXPNAMELEN - 1);

    MIDIOUTCAPSW out;
    ASSERT_EQ(fake.midiOutGetDevCapsW(1, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_EQ(WString(out.szPname), Wide(u"Synth Out"));
    EXPECT_EQ(out.wMid, 0x22);
    EXPECT_EQ(out.wPid, 0x33);
    EXPECT_EQ(out.vDriverVersion, 0x0401u);
    EXPECT_EQ(out.wTechnology, MOD_WAVETABLE);
    EXPECT_EQ(out.wVoices, 48);
    EXPECT_EQ(out.wNotes, 64);
    EXPECT_EQ(out.wChannelMask, 0x00FF);
    EXPECT_EQ(out.dwSupport, MIDICAPS_CACHE | MIDICAPS_VOLUME);

    EXPECT_EQ(fake.midiInGetNumDevs(), 3u);
    EXPECT_EQ(fake.midiOutGetNumDevs(), 2u);  // the mapper is not counted
}

// Device numbers count the devices present, so they shift as devices are unplugged and come
// back; an open device that is unplugged stays open but goes quiet.
TEST_F(FakeServices, UnpluggedDevicesLeaveTheNumberingAndGoQuiet) {
    auto inName = [&](UINT n) {
        MIDIINCAPSW caps{};
        return fake.midiInGetDevCapsW(n, &caps, sizeof caps) == MMSYSERR_NOERROR
                   ? WString(caps.szPname)
                   : WString();
    };
    HMIDIIN pads = OpenIn(1);
    HMIDIOUT synth = OpenOut(1);
    ASSERT_EQ(fake.midiInStart(pads), MMSYSERR_NOERROR);

    fake.SetInputPresent(0, false);
    EXPECT_EQ(fake.midiInGetNumDevs(), 1u);
    EXPECT_EQ(inName(0), Wide(u"Pads In"));
    EXPECT_EQ(inName(1), WString());

    fake.SetInputPresent(1, false);
    fake.SetOutputPresent(1, false);
    fake.SendShort(1, 0x90);
    fake.WaitIdle();
    EXPECT_TRUE(rec.Of(MIM_DATA).empty());
    EXPECT_EQ(fake.midiOutShortMsg(synth, 0x90), MIDIERR_NODEVICE);
    EXPECT_EQ(fake.midiOutGetNumDevs(), 1u);
    HMIDIOUT mapped = OpenOut(MIDI_MAPPER);  // follows the first output present
    EXPECT_EQ(fake.midiOutShortMsg(mapped, 0x80), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.ShortMessages(0), std::vector<DWORD>{0x80});

    fake.SetInputPresent(0, true);
    fake.SetInputPresent(1, true);
    fake.SetOutputPresent(1, true);
    EXPECT_EQ(inName(0), Wide(u"Keys In"));
    fake.SendShort(1, 0x91);
    fake.WaitIdle();
    ASSERT_EQ(rec.Of(MIM_DATA).size(), 1u);
    EXPECT_EQ(fake.midiOutShortMsg(synth, 0x92), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.ShortMessages(1), std::vector<DWORD>{0x92});
    EXPECT_EQ(fake.midiInReset(pads), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiInClose(pads), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiOutClose(synth), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiOutClose(mapped), MMSYSERR_NOERROR);
}

TEST_F(FakeServices, CapsQueriesRefuseBadDevicesAndShortRecords) {
    MIDIINCAPSW in;
    MIDIOUTCAPSW out;
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"input past the last", [&] { return fake.midiInGetDevCapsW(2, &in, sizeof in); },
         MMSYSERR_BADDEVICEID},
        {"no input mapper", [&] { return fake.midiInGetDevCapsW(MIDI_MAPPER, &in, sizeof in); },
         MMSYSERR_BADDEVICEID},
        {"input record short", [&] { return fake.midiInGetDevCapsW(0, &in, sizeof in - 1); },
         MMSYSERR_INVALPARAM},
        {"input record null", [&] { return fake.midiInGetDevCapsW(0, nullptr, sizeof in); },
         MMSYSERR_INVALPARAM},
        {"output past the last", [&] { return fake.midiOutGetDevCapsW(2, &out, sizeof out); },
         MMSYSERR_BADDEVICEID},
        {"output record short", [&] { return fake.midiOutGetDevCapsW(0, &out, sizeof out - 1); },
         MMSYSERR_INVALPARAM},
        {"bad device before short record",
         [&] { return fake.midiOutGetDevCapsW(7, &out, 4); }, MMSYSERR_BADDEVICEID},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
}

// ---- the mapper

TEST_F(FakeServices, MapperAnswersAsMapperAndOpensOutputZero) {
    fake.SetMapper(true, "Route Mapper");
    MIDIOUTCAPSW caps;
    ASSERT_EQ(fake.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(caps.wTechnology, MOD_MAPPER);
    EXPECT_EQ(WString(caps.szPname), Wide(u"Route Mapper"));

    HMIDIOUT h = OpenOut(MIDI_MAPPER);
    EXPECT_EQ(fake.midiOutShortMsg(h, 0x00643C90), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.ShortMessages(0), std::vector<DWORD>{0x00643C90});
    EXPECT_TRUE(fake.ShortMessages(1).empty());
    // The volume of the mapper, by number or handle, is output 0's.
    EXPECT_EQ(fake.midiOutSetVolume(reinterpret_cast<HMIDIOUT>(UINT_PTR{MIDI_MAPPER}), 0x1111),
              MMSYSERR_NOERROR);
    EXPECT_EQ(fake.Volume(0), 0x1111u);
    EXPECT_EQ(fake.midiOutClose(h), MMSYSERR_NOERROR);

    fake.SetMapper(false);
    HMIDIOUT none = nullptr;
    EXPECT_EQ(fake.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(fake.midiOutOpen(&none, MIDI_MAPPER, rec.Callback(), rec.Instance(),
                               CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
}

TEST(FakeServicesMapper, WithoutOutputsAnswersCapsButCannotOpen) {
    Recorder rec;
    FakeMidiServices fake;
    MIDIOUTCAPSW caps;
    EXPECT_EQ(fake.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(WString(caps.szPname), Wide(u"MIDI Mapper"));
    HMIDIOUT h = nullptr;
    EXPECT_EQ(fake.midiOutOpen(&h, MIDI_MAPPER, rec.Callback(), rec.Instance(),
                               CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_TRUE(rec.Events().empty());
}

// ---- opening

TEST_F(FakeServices, OpenGivesDistinctHandlesAndSendsOpenAndClose) {
    HMIDIIN in = OpenIn(0);
    HMIDIOUT out1 = OpenOut(0);
    HMIDIOUT out2 = OpenOut(0);  // an output may be opened more than once
    auto hin = reinterpret_cast<DWORD_PTR>(in);
    auto h1 = reinterpret_cast<DWORD_PTR>(out1);
    auto h2 = reinterpret_cast<DWORD_PTR>(out2);
    for (DWORD_PTR h : {hin, h1, h2}) EXPECT_GE(h, 0x10000u);
    EXPECT_NE(hin, h1);
    EXPECT_NE(h1, h2);

    HMIDIIN again = nullptr;
    EXPECT_EQ(fake.midiInOpen(&again, 0, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(fake.midiInOpen(&again, 1, rec.Callback(), rec.Instance(), CALLBACK_WINDOW),
              MMSYSERR_INVALFLAG);
    EXPECT_EQ(fake.midiInOpen(&again, 2, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(again, nullptr);

    EXPECT_EQ(fake.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiOutClose(out1), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiOutClose(out2), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiInClose(in), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(fake.midiOutShortMsg(out1, 0x90), MMSYSERR_INVALHANDLE);

    std::vector<std::pair<DWORD_PTR, UINT>> seen;
    for (const Event& e : rec.Events()) seen.emplace_back(e.handle, e.msg);
    std::vector<std::pair<DWORD_PTR, UINT>> expected = {
        {hin, MIM_OPEN}, {h1, MOM_OPEN}, {h2, MOM_OPEN},
        {hin, MIM_CLOSE}, {h1, MOM_CLOSE}, {h2, MOM_CLOSE}};
    EXPECT_EQ(seen, expected);
}

TEST(FakeServicesLifetime, DestructionAbandonsOpenDevicesSilently) {
    Recorder own;
    {
        FakeMidiServices local;
        local.AddInput({});
        HMIDIIN h = nullptr;
        ASSERT_EQ(local.midiInOpen(&h, 0, own.Callback(), own.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(local.midiInStart(h), MMSYSERR_NOERROR);
        for (int i = 0; i < 100; ++i) local.SendShort(0, 0x90);
    }
    auto events = own.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().msg, MIM_OPEN);
    for (const Event& e : events) EXPECT_NE(e.msg, MIM_CLOSE);
}

// ---- input

TEST_F(FakeServices, ShortMessagesArriveInOrderOnlyWhileStarted) {
    fake.SendShort(0, 0x01);  // device closed: dropped
    HMIDIIN h = OpenIn();
    fake.SendShort(0, 0x02);  // not started: dropped, even once started
    ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (DWORD i = 0; i < 200; ++i) fake.SendShort(0, 0x00403C90 + i);
    fake.SendShort(0, 0xF8, 777);  // an explicit time stamp
    fake.SendShort(1, 0x03);       // another device, not open
    fake.WaitIdle();
    ASSERT_EQ(fake.midiInStop(h), MMSYSERR_NOERROR);
    fake.SendShort(0, 0x04);
    ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);
    fake.SendShort(0, 0x05);
    fake.WaitIdle();

    auto data = rec.Of(MIM_DATA);
    ASSERT_EQ(data.size(), 202u);
    for (DWORD i = 0; i < 200; ++i) {
        EXPECT_EQ(data[i].p1, 0x00403C90 + i);
        EXPECT_EQ(data[i].handle, reinterpret_cast<DWORD_PTR>(h));
        if (i > 0) {
            EXPECT_GE(data[i].p2, data[i - 1].p2);
        }
    }
    EXPECT_GE(data[0].p2, 60u);  // milliseconds since midiInStart
    EXPECT_LT(data[0].p2, 30'000u);
    EXPECT_EQ(data[200].p1, 0xF8u);
    EXPECT_EQ(data[200].p2, 777u);
    EXPECT_EQ(data[201].p1, 0x05u);
    EXPECT_LT(data[201].p2, data[199].p2);  // the clock restarted with midiInStart
}

struct SysexCase {
    const char* name;
    std::size_t bytes;
    DWORD headerSize;
    std::size_t headers;
    std::vector<DWORD> recorded;  // per returned header
    DWORD_PTR lost;               // bytes reported dropped (kMimDataLost)
};

void PrintTo(const SysexCase& c, std::ostream* os) { *os << c.name; }

class SysexFill : public FakeServices, public ::testing::WithParamInterface<SysexCase> {};

TEST_P(SysexFill, FillsQueuedHeadersInOrderAndReportsWhatFindsNoHeader) {
    const SysexCase& c = GetParam();
    HMIDIIN h = OpenIn();
    Headers headers(c.headers, c.headerSize);
    Queue(h, headers);
    ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);
    auto input = Pattern(c.bytes);
    fake.SendSysex(0, input, 4321);
    fake.WaitIdle();

    auto got = rec.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), c.recorded.size());
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].p1, reinterpret_cast<DWORD_PTR>(&headers.hdr[i])) << i;
        EXPECT_EQ(got[i].recorded, c.recorded[i]) << i;
        EXPECT_EQ(got[i].p2, 4321u);
        EXPECT_EQ(got[i].flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED),
                  MHDR_DONE | MHDR_PREPARED);
        joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
    }
    EXPECT_TRUE(std::equal(joined.begin(), joined.end(), input.begin()));
    EXPECT_EQ(fake.QueuedInputHeaders(0).size(), c.headers - got.size());
    auto lost = rec.Of(kMimDataLost);
    ASSERT_EQ(lost.size(), c.lost ? 1u : 0u);
    if (c.lost) {
        EXPECT_EQ(lost[0].p1, c.lost);
        EXPECT_EQ(lost[0].p2, 4321u);
    }
    EXPECT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, SysexFill,
    ::testing::Values(SysexCase{"SpansThreeHeaders", 10000, 4096, 4, {4096, 4096, 1808}, 0},
                      SysexCase{"RestLostWhenHeadersRunOut", 10000, 4096, 2, {4096, 4096}, 1808},
                      SysexCase{"NoHeaderNothingArrives", 100, 4096, 0, {}, 100},
                      SysexCase{"ExactFitUsesOneHeader", 4096, 4096, 2, {4096}, 0},
                      SysexCase{"SmallBlock", 6, 4096, 1, {6}, 0},
                      SysexCase{"TinyHeaders", 10, 3, 5, {3, 3, 3, 1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeServices, ACallbackMayHandItsHeaderBackFromTheDriverThread) {
    HMIDIIN h = OpenIn();
    Headers one(1, 4096);
    Queue(h, one);
    rec.then = [&](const Event& e) {  // what the input component does, only sooner
        if (e.msg != MIM_LONGDATA) return;
        auto* header = reinterpret_cast<PMidiHdr>(e.p1);
        header->dwBytesRecorded = 0;
        EXPECT_EQ(fake.midiInAddBuffer(h, header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    };
    ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);
    auto input = Pattern(10000);
    fake.SendSysex(0, input);
    fake.WaitIdle();
    auto got = rec.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::uint8_t> joined;
    for (const Event& e : got) joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(joined, input);
    rec.then = nullptr;
    EXPECT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);
}

TEST_F(FakeServices, ResetReturnsEveryQueuedHeaderEmptyAndInOrderBeforeItReturns) {
    HMIDIIN h = OpenIn();
    Headers headers(4, 64);
    Queue(h, headers);
    headers.hdr[2].dwBytesRecorded = 99;  // stale count from an earlier use
    ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);

    auto got = rec.Of(MIM_LONGDATA);  // no waiting: reset has already returned them
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].p1, reinterpret_cast<DWORD_PTR>(&headers.hdr[i]));
        EXPECT_EQ(got[i].recorded, 0u);
        EXPECT_EQ(got[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    }
    EXPECT_TRUE(fake.QueuedInputHeaders(0).empty());
    fake.SendShort(0, 0x90);  // reset stopped input
    fake.WaitIdle();
    EXPECT_TRUE(rec.Of(MIM_DATA).empty());
    for (MIDIHDR& m : headers.hdr)
        EXPECT_EQ(fake.midiInUnprepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(rec.Events().back().msg, MIM_CLOSE);
}

TEST_F(FakeServices, HeaderRulesOfTheInputQueue) {
    HMIDIIN h = OpenIn();
    Headers headers(2, 16);
    MIDIHDR& queued = headers.hdr[0];
    MIDIHDR& fresh = headers.hdr[1];
    ASSERT_EQ(fake.midiInPrepareHeader(h, &queued, sizeof queued), MMSYSERR_NOERROR);
    EXPECT_TRUE(queued.dwFlags & MHDR_PREPARED);
    ASSERT_EQ(fake.midiInAddBuffer(h, &queued, sizeof queued), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.dwFlags & (MHDR_INQUEUE | MHDR_DONE), MHDR_INQUEUE);

    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"prepare with a short size",
         [&] { return fake.midiInPrepareHeader(h, &fresh, sizeof fresh - 1); },
         MMSYSERR_INVALPARAM},
        {"add unprepared", [&] { return fake.midiInAddBuffer(h, &fresh, sizeof fresh); },
         MIDIERR_UNPREPARED},
        {"add twice", [&] { return fake.midiInAddBuffer(h, &queued, sizeof queued); },
         MIDIERR_STILLPLAYING},
        {"unprepare queued",
         [&] { return fake.midiInUnprepareHeader(h, &queued, sizeof queued); },
         MIDIERR_STILLPLAYING},
        {"close with a header queued", [&] { return fake.midiInClose(h); },
         MIDIERR_STILLPLAYING},
        {"still open after the refused close", [&] { return fake.midiInStart(h); },
         MMSYSERR_NOERROR},
        {"prepare on a foreign handle",
         [&] {
             return fake.midiInPrepareHeader(reinterpret_cast<HMIDIIN>(0x5), &fresh,
                                             sizeof fresh);
         },
         MMSYSERR_INVALHANDLE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(fake.QueuedInputHeaders(0), std::vector<PMidiHdr>{&queued});
    EXPECT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiInClose(h), MMSYSERR_NOERROR);
}

// ---- nothing after stop, reset or close has returned

enum class Ending { kStop, kReset, kClose };

std::string EndingName(Ending e) {
    switch (e) {
        case Ending::kStop: return "Stop";
        case Ending::kReset: return "Reset";
        case Ending::kClose: return "Close";
    }
    return "?";
}

void PrintTo(Ending e, std::ostream* os) { *os << EndingName(e); }

class EndsInput : public ::testing::TestWithParam<Ending> {};

TEST_P(EndsInput, NoCallbackAfterTheCallReturns) {
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        Recorder rec;
        FakeMidiServices fake;
        fake.AddInput({});
        HMIDIIN h = nullptr;
        ASSERT_EQ(fake.midiInOpen(&h, 0, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        Headers headers(GetParam() == Ending::kClose ? 0 : 64, 32);
        for (MIDIHDR& m : headers.hdr) {
            ASSERT_EQ(fake.midiInPrepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
            ASSERT_EQ(fake.midiInAddBuffer(h, &m, sizeof m), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(fake.midiInStart(h), MMSYSERR_NOERROR);

        std::atomic<bool> quit{false};
        std::atomic<int> injected{0};
        std::thread producer([&] {
            while (!quit.load())
                if (fake.InjectShort(0, 0x90, 0)) injected.fetch_add(1);
        });
        while (injected.load() == 0) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
            fake.SendShort(0, 0x80);
            if (i % 10 == 0) fake.SendSysex(0, Pattern(70));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        switch (GetParam()) {
            case Ending::kStop: ASSERT_EQ(fake.midiInStop(h), MMSYSERR_NOERROR); break;
            case Ending::kReset: ASSERT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR); break;
            case Ending::kClose: ASSERT_EQ(fake.midiInClose(h), MMSYSERR_NOERROR); break;
        }
        rec.Seal();
        std::size_t before = rec.Events().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        quit.store(true);
        producer.join();
        fake.WaitIdle();
        EXPECT_EQ(rec.Late(), 0) << "round " << round;
        EXPECT_EQ(rec.Events().size(), before);
        if (GetParam() == Ending::kClose) {
            EXPECT_EQ(rec.Events().back().msg, MIM_CLOSE);
        }
        if (GetParam() == Ending::kReset) {
            EXPECT_TRUE(fake.QueuedInputHeaders(0).empty());
        }
        if (GetParam() != Ending::kClose) {
            ASSERT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);
            ASSERT_EQ(fake.midiInClose(h), MMSYSERR_NOERROR);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, EndsInput,
                         ::testing::Values(Ending::kStop, Ending::kReset, Ending::kClose),
                         [](const auto& info) { return EndingName(info.param); });

TEST(FakeServicesOutput, NoMomDoneAfterResetOrCloseReturns) {
    for (int round = 0; round < 40; ++round) {
        const bool byReset = round % 2 == 0;
        Recorder rec;
        const auto mainThread = std::this_thread::get_id();
        rec.then = [mainThread](const Event&) {  // a slow driver thread widens the window
            if (std::this_thread::get_id() != mainThread)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        };
        FakeMidiServices fake;
        fake.AddOutput({});
        HMIDIOUT h = nullptr;
        ASSERT_EQ(fake.midiOutOpen(&h, 0, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        Headers blocks(byReset ? 200 : 5, 8);
        for (MIDIHDR& m : blocks.hdr) {
            ASSERT_EQ(fake.midiOutPrepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
            ASSERT_EQ(fake.midiOutLongMsg(h, &m, sizeof m), MMSYSERR_NOERROR);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 10)));
        if (byReset) {
            ASSERT_EQ(fake.midiOutReset(h), MMSYSERR_NOERROR);
        } else {
            // Refused while a block is pending; succeeds once the driver has taken the last.
            MMRESULT r;
            while ((r = fake.midiOutClose(h)) == MIDIERR_STILLPLAYING) std::this_thread::yield();
            ASSERT_EQ(r, MMSYSERR_NOERROR);
        }
        rec.Seal();
        auto done = rec.Of(MOM_DONE);
        ASSERT_EQ(done.size(), blocks.hdr.size());  // the driver's and reset's, once each
        for (std::size_t i = 0; i < done.size(); ++i)
            EXPECT_EQ(done[i].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[i]));
        fake.WaitIdle();
        EXPECT_EQ(rec.Late(), 0) << "round " << round;
        EXPECT_EQ(fake.PendingOutputHeaders(0), 0u);
        if (byReset) {
            ASSERT_EQ(fake.midiOutClose(h), MMSYSERR_NOERROR);
        } else {
            EXPECT_EQ(rec.Events().back().msg, MOM_CLOSE);
        }
    }
}

// ---- output

TEST_F(FakeServices, EachLongMessageIsRecordedAtOnceAndAnsweredWithMomDone) {
    HMIDIOUT h = OpenOut(1);
    Headers blocks(3, 5);
    for (std::size_t i = 0; i < 3; ++i) {
        MIDIHDR& m = blocks.hdr[i];
        std::memset(m.lpData, int(0x10 + i), 5);
        ASSERT_EQ(fake.midiOutPrepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
        ASSERT_EQ(fake.midiOutLongMsg(h, &m, sizeof m), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(fake.midiOutShortMsg(h, 0x00007FC0), MMSYSERR_NOERROR);
    auto longs = fake.LongMessages(1);  // recorded before the driver got to them
    ASSERT_EQ(longs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(longs[i], std::vector<std::uint8_t>(5, std::uint8_t(0x10 + i)));
    EXPECT_EQ(fake.ShortMessages(1), std::vector<DWORD>{0x00007FC0});
    fake.WaitIdle();

    auto done = rec.Of(MOM_DONE);
    ASSERT_EQ(done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(done[i].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[i]));
        EXPECT_EQ(done[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
        EXPECT_EQ(fake.midiOutUnprepareHeader(h, &blocks.hdr[i], sizeof(MIDIHDR)),
                  MMSYSERR_NOERROR);
    }
    MIDIHDR unprepared = blocks.hdr[0];
    EXPECT_EQ(fake.midiOutLongMsg(h, &unprepared, sizeof unprepared), MIDIERR_UNPREPARED);
    EXPECT_EQ(fake.midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(FakeServices, HeldBlocksStayPendingUntilResetReturnsThem) {
    fake.HoldOutputDone(true);
    HMIDIOUT h = OpenOut(0);
    Headers blocks(2, 4);
    for (MIDIHDR& m : blocks.hdr) {
        ASSERT_EQ(fake.midiOutPrepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
        ASSERT_EQ(fake.midiOutLongMsg(h, &m, sizeof m), MMSYSERR_NOERROR);
    }
    fake.WaitIdle();
    EXPECT_EQ(fake.PendingOutputHeaders(0), 2u);
    EXPECT_TRUE(rec.Of(MOM_DONE).empty());
    EXPECT_EQ(fake.midiOutUnprepareHeader(h, &blocks.hdr[0], sizeof(MIDIHDR)),
              MIDIERR_STILLPLAYING);
    EXPECT_EQ(fake.midiOutClose(h), MIDIERR_STILLPLAYING);

    ASSERT_EQ(fake.midiOutReset(h), MMSYSERR_NOERROR);
    auto done = rec.Of(MOM_DONE);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[0]));
    EXPECT_EQ(done[1].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[1]));
    EXPECT_EQ(fake.PendingOutputHeaders(0), 0u);
    EXPECT_EQ(fake.midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(FakeServices, ReleasingTheHoldCompletesThePendingBlocks) {
    fake.HoldOutputDone(true);
    HMIDIOUT h = OpenOut(0);
    Headers blocks(3, 4);
    for (MIDIHDR& m : blocks.hdr) {
        ASSERT_EQ(fake.midiOutPrepareHeader(h, &m, sizeof m), MMSYSERR_NOERROR);
        ASSERT_EQ(fake.midiOutLongMsg(h, &m, sizeof m), MMSYSERR_NOERROR);
    }
    fake.HoldOutputDone(false);
    fake.WaitIdle();
    auto done = rec.Of(MOM_DONE);
    ASSERT_EQ(done.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(done[i].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[i]));
    EXPECT_EQ(fake.midiOutClose(h), MMSYSERR_NOERROR);
}

TEST_F(FakeServices, VolumeByNumberOrHandleAndCachingBySupport) {
    HMIDIOUT port = OpenOut(0);   // no cache support
    HMIDIOUT synth = OpenOut(1);  // MIDICAPS_CACHE
    WORD patches[128] = {};
    DWORD volume = 0;
    auto number = [](UINT_PTR n) { return reinterpret_cast<HMIDIOUT>(n); };
    struct Case {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"set by number", [&] { return fake.midiOutSetVolume(number(1), 0x56781234); },
         MMSYSERR_NOERROR},
        {"set by handle", [&] { return fake.midiOutSetVolume(port, 0x00002222); },
         MMSYSERR_NOERROR},
        {"get past the last", [&] { return fake.midiOutGetVolume(number(2), &volume); },
         MMSYSERR_BADDEVICEID},
        {"get with a stale handle",
         [&] { return fake.midiOutGetVolume(number(0x7FFFF), &volume); }, MMSYSERR_INVALHANDLE},
        {"cache on a closed handle",
         [&] { return fake.midiOutCachePatches(nullptr, 0, patches, MIDI_CACHE_ALL); },
         MMSYSERR_INVALHANDLE},
        {"cache without support",
         [&] { return fake.midiOutCachePatches(port, 0, patches, MIDI_CACHE_ALL); },
         MMSYSERR_NOTSUPPORTED},
        {"cache with support",
         [&] { return fake.midiOutCachePatches(synth, 0, patches, MIDI_CACHE_QUERY); },
         MMSYSERR_NOERROR},
        {"drum cache with support",
         [&] { return fake.midiOutCacheDrumPatches(synth, 0, patches, MIDI_UNCACHE); },
         MMSYSERR_NOERROR},
        {"driver message", [&] { return fake.midiOutMessage(number(1), 0x4000, 0, 0); },
         MMSYSERR_NOTSUPPORTED},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(fake.Volume(1), 0x56781234u);
    EXPECT_EQ(fake.Volume(0), 0x00002222u);
    ASSERT_EQ(fake.midiOutGetVolume(synth, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x56781234u);
}

// ---- refusals and the call log

TEST_F(FakeServices, ScriptedRefusalsDoNothingAndAreLogged) {
    struct Case {
        const char* function;
        MMRESULT code;
        std::function<MMRESULT()> call;
        std::function<bool()> untouched;
    };
    HMIDIOUT out = OpenOut(0);
    HMIDIIN opened = nullptr;
    Headers header(1, 8);
    ASSERT_EQ(fake.midiOutPrepareHeader(out, &header.hdr[0], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    rec.Seal();  // nothing below may call back
    Case cases[] = {
        {"midiInOpen", MMSYSERR_NOMEM,
         [&] {
             return fake.midiInOpen(&opened, 0, rec.Callback(), rec.Instance(),
                                    CALLBACK_FUNCTION);
         },
         [&] { return opened == nullptr; }},
        {"midiOutShortMsg", MIDIERR_NOTREADY, [&] { return fake.midiOutShortMsg(out, 0x90); },
         [&] { return fake.ShortMessages(0).empty(); }},
        {"midiOutLongMsg", MMSYSERR_INVALHANDLE,
         [&] { return fake.midiOutLongMsg(out, &header.hdr[0], sizeof(MIDIHDR)); },
         [&] {
             return fake.LongMessages(0).empty() && !(header.hdr[0].dwFlags & MHDR_INQUEUE);
         }},
        {"midiOutSetVolume", MMSYSERR_NOTSUPPORTED,
         [&] { return fake.midiOutSetVolume(out, 0x1234); },
         [&] { return fake.Volume(0) == 0xFFFFFFFFu; }},
    };
    for (const Case& c : cases) {
        fake.ClearCalls();
        fake.Fail(c.function, c.code, 2);
        EXPECT_EQ(c.call(), c.code) << c.function;
        EXPECT_EQ(c.call(), c.code) << c.function;
        EXPECT_TRUE(c.untouched()) << c.function;
        EXPECT_EQ(fake.CallNames(), std::vector<std::string>(2, c.function));
    }
    EXPECT_EQ(rec.Late(), 0);

    fake.Fail("midiOutGetNumDevs", 0, -1);  // for a count, the code is the answer
    EXPECT_EQ(fake.midiOutGetNumDevs(), 0u);
    EXPECT_EQ(fake.midiOutGetNumDevs(), 0u);
    fake.ClearFailures();
    EXPECT_EQ(fake.midiOutGetNumDevs(), 2u);
    EXPECT_EQ(fake.midiOutShortMsg(out, 0x90), MMSYSERR_NOERROR);  // third call: refusals used up
}

TEST_F(FakeServices, CallLogKeepsOrderAndMainArgument) {
    HMIDIIN in = OpenIn(1);
    Headers header(1, 8);
    MIDIHDR* m = &header.hdr[0];
    fake.midiInPrepareHeader(in, m, sizeof *m);
    fake.midiInStart(in);
    fake.midiInReset(in);
    fake.midiInClose(in);
    HMIDIOUT out = OpenOut(1);
    fake.midiOutShortMsg(out, 0x00643C90);
    fake.midiOutSetVolume(out, 0xABCD);
    WCHAR text[8];
    fake.midiOutGetErrorTextW(MIDIERR_NOTREADY, text, 8);
    fake.midiOutClose(out);

    auto hdr = reinterpret_cast<DWORD_PTR>(m);
    std::vector<std::pair<std::string, DWORD_PTR>> expected = {
        {"midiInOpen", 1},         {"midiInPrepareHeader", hdr}, {"midiInStart", 0},
        {"midiInReset", 0},        {"midiInClose", 0},           {"midiOutOpen", 1},
        {"midiOutShortMsg", 0x00643C90}, {"midiOutSetVolume", 0xABCD},
        {"midiOutGetErrorTextW", MIDIERR_NOTREADY}, {"midiOutClose", 0}};
    std::vector<std::pair<std::string, DWORD_PTR>> got;
    for (const auto& c : fake.Calls()) got.emplace_back(c.name, c.arg);
    EXPECT_EQ(got, expected);
}

// ---- error texts

TEST(FakeServicesErrorText, EveryKnownCodeHasItsOwnTextAndUnknownCodesAreRefused) {
    FakeMidiServices fake;
    std::vector<MMRESULT> known;
    for (MMRESULT c = MMSYSERR_BASE; c <= MMSYSERR_LASTERROR; ++c) known.push_back(c);
    for (MMRESULT c = MIDIERR_BASE; c <= MIDIERR_LASTERROR; ++c) known.push_back(c);
    std::vector<std::string> texts;
    for (MMRESULT code : known) {
        const char* expected = FakeMidiServices::ErrorText(code);
        ASSERT_NE(expected, nullptr) << code;
        texts.push_back(expected);
        for (bool input : {true, false}) {
            WCHAR buffer[MAXERRORLENGTH];
            MMRESULT r = input ? fake.midiInGetErrorTextW(code, buffer, MAXERRORLENGTH)
                               : fake.midiOutGetErrorTextW(code, buffer, MAXERRORLENGTH);
            EXPECT_EQ(r, MMSYSERR_NOERROR) << code;
            WString wide(expected, expected + std::strlen(expected));
            EXPECT_EQ(WString(buffer), wide) << code;
        }
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two codes share a text";

    WCHAR small[6];
    ASSERT_EQ(fake.midiInGetErrorTextW(MMSYSERR_BADDEVICEID, small, 6), MMSYSERR_NOERROR);
    std::string text = FakeMidiServices::ErrorText(MMSYSERR_BADDEVICEID);
    EXPECT_EQ(WString(small), WString(text.begin(), text.begin() + 5));

    for (MMRESULT unknown : {MMRESULT{22}, MMRESULT{63}, MMRESULT{72}, MMRESULT{9999}}) {
        EXPECT_EQ(FakeMidiServices::ErrorText(unknown), nullptr) << unknown;
        WCHAR buffer[4] = {u'a', u'b', u'c', u'd'};
        EXPECT_EQ(fake.midiOutGetErrorTextW(unknown, buffer, 4), MMSYSERR_BADERRNUM) << unknown;
        EXPECT_EQ(fake.midiInGetErrorTextW(unknown, buffer, 4), MMSYSERR_BADERRNUM) << unknown;
        EXPECT_EQ(WString(buffer, 4), Wide(u"abcd")) << unknown;
    }
}

}  // namespace
