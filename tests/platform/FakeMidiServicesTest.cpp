/*
 * Exercises the fake MIDI backend through the same calls a Windows program makes: devices are
 * configured, opened with a callback, fed or played to, and the calls and recorded events are
 * compared with what was expected. The fake calls back on a driver thread of its own, so the tests
 * let it drain with WaitIdle before they count events, and a recorder keeps what each callback saw
 * at that moment. A recorder has to outlive the fake that calls it, which fixes the order of
 * declarations throughout. At the end a rig wraps the fake so that the shared contract tests run
 * against it too.
 */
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

#include "platform/ShortMessage.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

// WCHAR is char16_t here and wchar_t on Windows: both hold UTF-16.
using WString = std::basic_string<WCHAR>;
// Copies unit by unit without re-encoding, which is enough because source and target both hold
// UTF-16; only the character type differs.
WString Wide(std::u16string_view text) { return WString(text.begin(), text.end()); }

// One callback as it arrived. The header fields are copied rather than looked up later through p1,
// because the header belongs to the caller, who may reset it or hand it back as soon as the
// callback has run.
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
    // Static, so that its address fits the plain function pointer the open calls take; the
    // recorder itself travels as the instance value. It may run on several threads at once, hence
    // the atomics and the lock.
    static void CALLBACK Proc(HMIDI h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
        auto* self = reinterpret_cast<Recorder*>(instance);
        // Counted before sealed_ is read, while Seal() writes sealed_ before it reads active_.
        // Whichever way the two threads interleave, a call overlapping the seal is seen by at
        // least one side; swapping either pair would let one slip through uncounted.
        self->active_.fetch_add(1);
        if (self->sealed_.load()) self->late_.fetch_add(1);
        Event e{reinterpret_cast<DWORD_PTR>(h), msg, p1, p2, 0, 0, {}};
        // Of the messages recorded here, only for these two is p1 read as a header; for short
        // input it is the packed message, and following it as a pointer would crash.
        if (msg == MIM_LONGDATA || msg == MOM_DONE) {
            auto* header = reinterpret_cast<PMidiHdr>(p1);
            e.recorded = header->dwBytesRecorded;
            e.flags = header->dwFlags;
            if (msg == MIM_LONGDATA)
                e.bytes.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        }
        {
            // The lock covers only the append. The hook below runs outside it, since it may call
            // back into the services or read Events(), and std::mutex must not be locked twice by
            // one thread.
            std::lock_guard lock(self->mu_);
            self->events_.push_back(e);
        }
        // Runs before active_ drops, so a callback still busy in the hook counts as running when
        // Seal() looks.
        if (self->then) self->then(e);
        self->active_.fetch_sub(1);
    }

    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&Proc); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    // Returns a copy made under the lock, so a test can walk it while the driver thread goes on
    // appending.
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
    // Call it right after the function that promises silence has returned. Late() may then come
    // out higher than the number of stray calls, as one call can be counted here and in Proc; only
    // zero or not zero matters.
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
    // Both vectors get their full size here and are not resized afterwards, so lpData and the
    // header addresses given to the driver hold for the life of this object. The headers start
    // zeroed, with no flags set.
    Headers(std::size_t count, DWORD size) : data(count, std::vector<char>(size)), hdr(count) {
        for (std::size_t i = 0; i < count; ++i) {
            hdr[i].lpData = data[i].data();
            hdr[i].dwBufferLength = size;
        }
    }
    std::vector<std::vector<char>> data;
    std::vector<MIDIHDR> hdr;
};

// The i / 251 term breaks the period of 256 that i * 7 alone would have in a byte. Byte 0 is 0,
// but byte 256 is 1792 + 1, which leaves 1, so blocks that were swapped, lost or repeated at a
// power-of-two size show up in a comparison.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Two inputs and two outputs whose settings differ, so an answer taken from the wrong device is
// noticed. Output 1 supports caching and output 0 does not, which the volume and cache test relies
// on.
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

    // Uses EXPECT because an ASSERT needs a function returning void. After a failed open the test
    // goes on, with a null handle unless the call wrote one.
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
    // Prepares each header before adding it, as the MIDI API demands. A failing ASSERT leaves only
    // this function, not the test that called it.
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
    // "Café " takes six bytes in UTF-8 but five units in UTF-16, so 26 of the 40 x's fit: 5 + 26 =
    // 31. Cutting by bytes would have left room for only 25.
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
    // Gives an empty name for a refused number, so one comparison covers both the name and whether
    // the device is there.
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

    // The fake's own calls take a device's place in the order of adding, not its current number:
    // "Pads In" answers to number 0 by now but is still 1 here and in SendShort.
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
    // The handles opened before the unplugging work again without being reopened. Only this
    // message arrives: the 0x90 sent meanwhile was dropped, not kept for later, and the refused
    // output message was not recorded either.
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

    // With the mapper off, the same number is refused as a bad device both for its capabilities
    // and for opening, although real outputs exist.
    fake.SetMapper(false);
    HMIDIOUT none = nullptr;
    EXPECT_EQ(fake.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(
        fake.midiOutOpen(&none, MIDI_MAPPER, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
        MMSYSERR_BADDEVICEID);
}

// The capabilities need no device behind the mapper, but opening does. The failed open must also
// stay silent: not even an open event reaches the callback.
TEST(FakeServicesMapper, WithoutOutputsAnswersCapsButCannotOpen) {
    Recorder rec;
    FakeMidiServices fake;
    MIDIOUTCAPSW caps;
    EXPECT_EQ(fake.midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(WString(caps.szPname), Wide(u"MIDI Mapper"));
    HMIDIOUT h = nullptr;
    EXPECT_EQ(fake.midiOutOpen(&h, MIDI_MAPPER, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_BADDEVICEID);
    EXPECT_TRUE(rec.Events().empty());
}

// ---- opening

// Open, close and handle rules are the contract's (below); these are the fake's own.
TEST_F(FakeServices, AnInputOpensOnceAndHandlesLieAboveDeviceNumbers) {
    HMIDIIN in = OpenIn(0);
    HMIDIOUT out = OpenOut(0);
    // The volume calls accept a device number or a handle in the same parameter, so the two ranges
    // must not overlap; from 0x10000 up, a handle cannot be mistaken for a small device number.
    for (DWORD_PTR h : {reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out)})
        EXPECT_GE(h, 0x10000u);
    HMIDIIN again = nullptr;
    EXPECT_EQ(fake.midiInOpen(&again, 0, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_ALLOCATED);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(fake.midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(fake.midiOutClose(out), MMSYSERR_NOERROR);
}

TEST(FakeServicesLifetime, DestructionAbandonsOpenDevicesSilently) {
    // Declared outside the block, so it is still there while the fake's destructor stops the
    // driver thread.
    Recorder own;
    {
        FakeMidiServices local;
        local.AddInput({});
        HMIDIIN h = nullptr;
        ASSERT_EQ(local.midiInOpen(&h, 0, own.Callback(), own.Instance(), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(local.midiInStart(h), MMSYSERR_NOERROR);
        // Some of these may still be queued when the fake is destroyed. How many arrive is left to
        // timing, so the checks below don't count them.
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
    // Gives the first time stamp a known lower bound of 60 ms, which also leaves room for the
    // comparison after the restart at the end.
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
    // 200 numbered messages, the 0xF8 and the 0x05. The other four, 0x01 to 0x04, must leave no
    // event: closed, not started, another device, stopped.
    ASSERT_EQ(data.size(), 202u);
    for (DWORD i = 0; i < 200; ++i) {
        EXPECT_EQ(data[i].p1, 0x00403C90 + i);
        EXPECT_EQ(data[i].handle, reinterpret_cast<DWORD_PTR>(h));
        // Equal stamps are allowed, since many messages fall within one millisecond.
        if (i > 0) {
            EXPECT_GE(data[i].p2, data[i - 1].p2);
        }
    }
    EXPECT_GE(data[0].p2, 60u);  // milliseconds since midiInStart
    EXPECT_LT(data[0].p2, 30'000u);
    EXPECT_EQ(data[200].p1, 0xF8u);
    EXPECT_EQ(data[200].p2, 777u);
    EXPECT_EQ(data[201].p1, 0x05u);
    // Compared with entry 199, not 200, because entry 200 carries the explicit stamp 777 and says
    // nothing about the clock.
    EXPECT_LT(data[201].p2, data[199].p2);  // the clock restarted with midiInStart
}

TEST_F(FakeServices, ACallbackMayHandItsHeaderBackFromTheDriverThread) {
    HMIDIIN h = OpenIn();
    // A single buffer, so the rest of the block can only arrive if the callback gives the header
    // back in time.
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
    // 10000 bytes through a 4096-byte buffer come as 4096, 4096 and 1808. All three used the same
    // memory, so joining them works only because the recorder copied the bytes before the hook
    // gave the buffer back.
    ASSERT_EQ(got.size(), 3u);
    std::vector<std::uint8_t> joined;
    for (const Event& e : got) joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(joined, input);
    // The reset returns the header still queued through the same callback; with the hook in place
    // it would be queued again at once. The headers are local and die before the fixture's fake,
    // so the driver must have let go of them by then.
    rec.then = nullptr;
    EXPECT_EQ(fake.midiInReset(h), MMSYSERR_NOERROR);
}

TEST(FakeServicesOutput, NoMomDoneAfterResetOrCloseReturns) {
    for (int round = 0; round < 40; ++round) {
        // Even rounds test reset with 200 blocks, so that plenty are left to return; odd rounds
        // test close with only 5, since close must wait for the last of them.
        const bool byReset = round % 2 == 0;
        Recorder rec;
        const auto mainThread = std::this_thread::get_id();
        rec.then = [mainThread](const Event&) {  // a slow driver thread widens the window
            // Callbacks made on the test's own thread are not slowed, only those of the driver
            // thread.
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
        // Moves the moment of the call from round to round: 0 to 1200 microseconds for reset, 150
        // to 1350 for close. With at least 20 microseconds per callback, 200 blocks keep the
        // driver busy for 4 ms or more, so a reset normally falls in the middle.
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 10)));
        if (byReset) {
            ASSERT_EQ(fake.midiOutReset(h), MMSYSERR_NOERROR);
        } else {
            // Refused while a block is pending; succeeds once the driver has taken the last.
            MMRESULT r;
            while ((r = fake.midiOutClose(h)) == MIDIERR_STILLPLAYING) std::this_thread::yield();
            ASSERT_EQ(r, MMSYSERR_NOERROR);
        }
        // Sealed with nothing in between, so a callback that is still running when the call
        // returns counts as late.
        rec.Seal();
        auto done = rec.Of(MOM_DONE);
        ASSERT_EQ(done.size(), blocks.hdr.size());  // the driver's and reset's, once each
        // The order matters as well: blocks completed by the driver and blocks returned by reset
        // must together form one sequence in the order they were sent.
        for (std::size_t i = 0; i < done.size(); ++i)
            EXPECT_EQ(done[i].p1, reinterpret_cast<DWORD_PTR>(&blocks.hdr[i]));
        // Gives a stray callback the chance to happen before Late() is read.
        fake.WaitIdle();
        EXPECT_EQ(rec.Late(), 0) << "round " << round;
        EXPECT_EQ(fake.PendingOutputHeaders(0), 0u);
        // This close comes after Late() was checked, because its own MOM_CLOSE arrives on a sealed
        // recorder and would count as late.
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
        // Masking both flags checks two things at once: done is set and the queue flag is already
        // cleared, as seen from inside the callback. That is what lets the owner unprepare or
        // reuse the header there.
        EXPECT_EQ(done[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
        EXPECT_EQ(fake.midiOutUnprepareHeader(h, &blocks.hdr[i], sizeof(MIDIHDR)),
                  MMSYSERR_NOERROR);
    }
    // Copied after the header was unprepared, so the copy lacks the prepared flag too and must be
    // refused before anything is sent.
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
    // Returns although two blocks are outstanding: blocks that are held back do not count as work
    // for the driver thread.
    fake.WaitIdle();
    EXPECT_EQ(fake.PendingOutputHeaders(0), 2u);
    EXPECT_TRUE(rec.Of(MOM_DONE).empty());
    // While the driver holds a block, neither its header nor the device can be let go. Both
    // refusals must leave everything as it was, since the reset below still returns both blocks in
    // order.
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
    // The blocks were sent during the hold, so this shows that lifting it completes the ones
    // already waiting, not just later ones.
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
    // Passes a plain number where a handle is expected. The size decides how it is read: 2 is one
    // past the last output and gives a bad device, while 0x7FFFF lies in the range of handles and
    // gives an invalid handle.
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
        {"get with a stale handle", [&] { return fake.midiOutGetVolume(number(0x7FFFF), &volume); },
         MMSYSERR_INVALHANDLE},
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
    // The rows run in order on shared state: the first two set the volumes that are read back
    // below, and the refused calls after them must not change those.
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(fake.Volume(1), 0x56781234u);
    EXPECT_EQ(fake.Volume(0), 0x00002222u);
    // Set by number and read by handle: both lead to the same stored volume.
    ASSERT_EQ(fake.midiOutGetVolume(synth, &volume), MMSYSERR_NOERROR);
    EXPECT_EQ(volume, 0x56781234u);
}

// ---- refusals and the call log

TEST_F(FakeServices, ScriptedRefusalsDoNothingAndAreLogged) {
    // The function name serves twice, to script the refusal and to find the call in the log, so it
    // must match the logged name exactly. The last member tells whether the refused call left its
    // target alone.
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
    // Comes after the output is open, since opening calls back too and would count as late.
    rec.Seal();  // nothing below may call back
    Case cases[] = {
        {"midiInOpen", MMSYSERR_NOMEM,
         [&] {
             return fake.midiInOpen(&opened, 0, rec.Callback(), rec.Instance(), CALLBACK_FUNCTION);
         },
         [&] { return opened == nullptr; }},
        {"midiOutShortMsg", MIDIERR_NOTREADY, [&] { return fake.midiOutShortMsg(out, 0x90); },
         [&] { return fake.ShortMessages(0).empty(); }},
        {"midiOutLongMsg", MMSYSERR_INVALHANDLE,
         [&] { return fake.midiOutLongMsg(out, &header.hdr[0], sizeof(MIDIHDR)); },
         [&] { return fake.LongMessages(0).empty() && !(header.hdr[0].dwFlags & MHDR_INQUEUE); }},
        {"midiOutSetVolume", MMSYSERR_NOTSUPPORTED,
         [&] { return fake.midiOutSetVolume(out, 0x1234); },
         [&] { return fake.Volume(0) == 0xFFFFFFFFu; }},
    };
    for (const Case& c : cases) {
        fake.ClearCalls();
        // Refuses exactly two calls, and both are made below. One left over would spoil a later
        // use of the same function, such as the midiOutShortMsg that must succeed at the end.
        fake.Fail(c.function, c.code, 2);
        EXPECT_EQ(c.call(), c.code) << c.function;
        EXPECT_EQ(c.call(), c.code) << c.function;
        EXPECT_TRUE(c.untouched()) << c.function;
        EXPECT_EQ(fake.CallNames(), std::vector<std::string>(2, c.function));
    }
    EXPECT_EQ(rec.Late(), 0);

    // A count of -1 keeps refusing until ClearFailures, unlike the counted refusals above.
    fake.Fail("midiOutGetNumDevs", 0, -1);  // for a count, the code is the answer
    EXPECT_EQ(fake.midiOutGetNumDevs(), 0u);
    EXPECT_EQ(fake.midiOutGetNumDevs(), 0u);
    fake.ClearFailures();
    EXPECT_EQ(fake.midiOutGetNumDevs(), 2u);
    EXPECT_EQ(fake.midiOutShortMsg(out, 0x90), MMSYSERR_NOERROR);  // third call: refusals used up
}

// The logged argument depends on the call: the device number for an open, the header's address,
// the packed message, the volume or the error code, and 0 where there is only a handle. The handle
// itself is not what gets logged.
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
        {"midiInOpen", 1},
        {"midiInPrepareHeader", hdr},
        {"midiInStart", 0},
        {"midiInReset", 0},
        {"midiInClose", 0},
        {"midiOutOpen", 1},
        {"midiOutShortMsg", 0x00643C90},
        {"midiOutSetVolume", 0xABCD},
        {"midiOutGetErrorTextW", MIDIERR_NOTREADY},
        {"midiOutClose", 0}};
    std::vector<std::pair<std::string, DWORD_PTR>> got;
    for (const auto& c : fake.Calls()) got.emplace_back(c.name, c.arg);
    EXPECT_EQ(got, expected);
}

// ---- the contract every backend keeps (tests/support/MidiServicesConformance.h)

// One input and one output; the input is fed through the fake's driver thread, and flooded
// from a thread of the rig's own as well.
class FakeRig {
public:
    static constexpr bool kOwnErrorTexts = true;
    static constexpr int kRounds = 25;
    static const char* OwnErrorText(MMRESULT code) { return FakeMidiServices::ErrorText(code); }
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

    FakeRig() {
        fake_.AddInput({});
        fake_.AddOutput({});
    }
    // The flag must be set before the join, or the loop never ends. Joining here, before any
    // member is destroyed, keeps the fake alive while the thread still calls it, and a std::thread
    // destroyed while joinable would end the program.
    ~FakeRig() {
        quit_.store(true);
        if (flood_.joinable()) flood_.join();
    }

    MidiServices& Services() { return fake_; }
    UINT Input() { return 0; }
    UINT Output() { return 0; }
    // Picks the path by the first byte; an empty message throws from at(). Anything but 0xF0 is
    // brought to three bytes, so {0xC0, 5} goes out as 0xC0, 5, 0, and bytes past the third are
    // dropped.
    void Send(std::vector<std::uint8_t> message) {
        if (message.at(0) == 0xF0) {
            fake_.SendSysex(0, std::move(message));
            return;
        }
        message.resize(3);
        fake_.SendShort(0, PackShortMessage(message[0], message[1], message[2]));
    }
    // Straight into the callback from this thread, and through the driver thread now and then.
    void StartFlood() {
        // A second call changes nothing. Assigning over a thread that is still joinable would end
        // the program.
        if (flood_.joinable()) return;
        flood_ = std::thread([this] {
            // Per 1024 turns that makes 1024 injected messages, 16 through the driver thread and
            // one long block. Turn 0 does all three, so both paths are in use from the start.
            for (unsigned i = 0; !quit_.load(); ++i) {
                fake_.InjectShort(0, 0x90, 0);
                if (i % 64 == 0) fake_.SendShort(0, 0x80);
                if (i % 1024 == 0) fake_.SendSysex(0, Pattern(70));
            }
        });
    }

private:
    FakeMidiServices fake_;
    std::atomic<bool> quit_{false};
    std::thread flood_;
};

// Runs the shared suites with the rig as their type parameter. They reach the fake through the
// rig's members, so renaming or removing one of those can break the build here.
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, MidiServicesRefusals, ::testing::Types<FakeRig>);
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, MidiServicesContract, ::testing::Types<FakeRig>);

}  // namespace
