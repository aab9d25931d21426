/*
 * Tests the MIDI input component against a fake driver: properties, the order of platform calls,
 * delivery of short and system-exclusive messages, overflow, and what remains after a failed open
 * or close. The fake delivers on its own thread, the callback stores entries in the ring and posts
 * notices, and pumping the queue makes the component call its handlers, which fetch events. Tests
 * therefore wait for the fake and then pump, or leave out the pump to look at entries not yet
 * announced. Memory ownership is checked by counting live global memory blocks against the count
 * at the start of the test, and device ownership by opening the device again.
 */
#include "midi/MidiIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiCallback.h"
#include "platform/GlobalMemory.h"
#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/backends/fake/FakeMidiServices.h"
#include "tests/support/MessageQueue.h"
#include "tests/support/Sanitizers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace traqueta;
using namespace traqueta::test;

// The state's size and numbers are pinned at compile time; reordering the enumerators stops the
// build here.
static_assert(sizeof(MidiInputState) == 1);
static_assert(misOpen == 0 && misClosed == 1 && misCreating == 2 && misDestroying == 3);

// The expected text comes from the fake's own table, so the tests compare with what the platform
// would answer and repeat no wording.
std::string Text(MMRESULT code) { return FakeMidiServices::ErrorText(code); }

// The fake, able to refuse the n-th call of a header function, not only the next one.
class ScriptedFake : public FakeMidiServices {
public:
    // The call of `function` that follows `accepted` successful ones answers `code`.
    void RefuseAfter(const std::string& function, int accepted, MMRESULT code) {
        // Replaces any earlier request, as there is one countdown for all functions. With accepted
        // = 1 the first call goes through and the second is refused.
        function_ = function;
        countdown_ = accepted;
        code_ = code;
    }
    // The refusal is armed before the call is passed on, so it hits this very call.
    MMRESULT midiInPrepareHeader(HMIDIIN h, LPMIDIHDR p, UINT c) override {
        Arm("midiInPrepareHeader");
        return FakeMidiServices::midiInPrepareHeader(h, p, c);
    }
    MMRESULT midiInAddBuffer(HMIDIIN h, LPMIDIHDR p, UINT c) override {
        Arm("midiInAddBuffer");
        return FakeMidiServices::midiInAddBuffer(h, p, c);
    }
    MMRESULT midiInUnprepareHeader(HMIDIIN h, LPMIDIHDR p, UINT c) override {
        Arm("midiInUnprepareHeader");
        return FakeMidiServices::midiInUnprepareHeader(h, p, c);
    }

private:
    // The name is compared first, so other functions leave the countdown alone. From 1, the first
    // call reads 1 and leaves 0, and the second reads 0, arms one failure and leaves -1, so later
    // calls succeed again.
    void Arm(const char* function) {
        if (function_ == function && countdown_-- == 0) Fail(function_, code_, 1);
    }
    std::string function_;
    // Below zero nothing is armed.
    int countdown_ = -1;
    MMRESULT code_ = 0;
};

// Runs the action and returns the text of the input error it raised. Exceptions of other types
// pass through and fail the test, and the marker returned when nothing was raised matches no
// expected text.
template <typename F>
std::string RaisedText(F&& action) {
    try {
        action();
    } catch (const EMidiInputError& e) {
        return e.what();
    }
    return "<nothing raised>";
}

// Two fake inputs, the component under test and what its handlers collected. Settle delivers what
// was sent, Collect installs the usual handlers, and Blocks tells how much memory the component
// holds.
class MidiInTest : public ::testing::Test {
protected:
    MidiInTest() {
        // Name, manufacturer, product and driver version, which the component must read back
        // through its properties.
        fake.AddInput({"Alpha In", 10, 20, 0x0203, 0});
        fake.AddInput({"Beta In", 11, 21, 0x0104, 0});
    }
    void SetUp() override {
        ProcessMessages();  // notices left by earlier tests go to windows that are gone
        // Taken before the component exists, so later counts show what it alone allocated.
        baseline = GlobalMemoryLiveBlocks();
    }
    // The limit is global; a test that stopped early would otherwise leave later ones without
    // memory.
    void TearDown() override { GlobalMemorySetAllocLimit(-1); }

    // The old component is destroyed before the new one is built, so its device is free again.
    // References from an earlier call are invalid after this.
    TMidiInput& Make() {
        input.reset();
        input = std::make_unique<TMidiInput>(nullptr);
        return *input;
    }
    // Lets the driver thread finish what was sent and dispatches the notices it posted.
    void Settle() {
        // The order matters: notices exist only after the driver thread has delivered, so pumping
        // first could miss them.
        fake.WaitIdle();
        ProcessMessages();
    }
    // Every handler call takes one event, as the main window does.
    void Collect(TMidiInput& in) {
        // Holds a reference to the component, which must therefore outlive the handler's use. A
        // call that finds no event adds nothing, so the list holds real events only.
        in.OnMidiInput = [this, &in](TObject* sender) {
            EXPECT_EQ(sender, &in);
            if (auto event = in.GetMidiEvent()) events.push_back(std::move(event));
        };
        in.OnOverflow = [this](TObject*) { ++overflows; };
    }
    // The platform calls, without the error-text lookups that raising makes.
    std::vector<std::string> Log() const {
        auto names = fake.CallNames();
        std::erase(names, "midiInGetErrorTextW");
        return names;
    }
    // The recorded argument of each call to one function, in call order: a header's address for
    // the header functions, a device number for the capability query.
    std::vector<DWORD_PTR> HeaderArgs(const std::string& function) const {
        std::vector<DWORD_PTR> args;
        for (const auto& call : fake.Calls())
            if (call.name == function) args.push_back(call.arg);
        return args;
    }
    int Blocks() const { return GlobalMemoryLiveBlocks() - baseline; }
    // The device is free again exactly when another open of it succeeds.
    void ExpectDeviceReleased() {
        // The callback is given a null instance, for which it does nothing, so this probe needs no
        // control block. It adds an open and a close to the fake's call log, so logs are read
        // before it.
        HMIDIIN h = nullptr;
        ASSERT_EQ(fake.midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&MidiDriverCallback), 0,
                                  CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(fake.midiInClose(h), MMSYSERR_NOERROR);
    }

    ScriptedFake fake;
    // Makes the platform functions reach the fake for as long as the test lives. Declared after
    // the fake, it is undone before the fake goes.
    ScopedMidiServices guard{fake};
    int baseline = 0;
    std::vector<std::unique_ptr<TMyMidiEvent>> events;
    int overflows = 0;
    std::unique_ptr<TMidiInput> input;  // last: goes before the fake
};

std::vector<std::string> Repeat(const std::string& name, int n) { return std::vector(n, name); }

// Joins the parts in order, so an expected call log can mix single calls with repeated ones.
std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ---- construction and properties

TEST_F(MidiInTest, ConstructionSelectsDeviceZeroWithTheDefaults) {
    TMidiInput& in = Make();
    EXPECT_EQ(in.State(), misClosed);
    EXPECT_EQ(in.DeviceID(), 0u);
    EXPECT_EQ(in.ProductName(), "Alpha In");
    EXPECT_EQ(in.MID(), 10);
    EXPECT_EQ(in.PID(), 20);
    EXPECT_EQ(in.DriverVersion(), 0x0203u);
    EXPECT_EQ(in.NumDevs(), 2u);
    EXPECT_EQ(in.Capacity(), 1024);
    EXPECT_EQ(in.SysexBufferSize(), 4096);
    EXPECT_EQ(in.SysexBufferCount(), 16);
    EXPECT_FALSE(in.SysexOnly());
    EXPECT_EQ(in.FilteredMessages(), (TMidiMsgFilter{msgActiveSensing, msgMidiTimeCode}));
    EXPECT_EQ(in.Error(), 0);
    EXPECT_EQ(in.MIDIHandle(), 0);
    EXPECT_EQ(in.MessageCount(), 0);
    EXPECT_EQ(Blocks(), 0);  // the control block waits for the first open
}

// Construction must succeed on a system without inputs, leaving device 0 with an empty name. The
// refusal comes only at the open, which must give back what it had allocated.
TEST(MidiInNoDevice, HasNoNameAndOpenRaisesThePlatformText) {
    FakeMidiServices fake;
    ScopedMidiServices guard(fake);
    const int before = GlobalMemoryLiveBlocks();
    TMidiInput in(nullptr);
    EXPECT_EQ(in.ProductName(), "");
    EXPECT_EQ(in.DeviceID(), 0u);
    EXPECT_EQ(in.NumDevs(), 0u);
    EXPECT_EQ(RaisedText([&] { in.Open(); }), Text(MMSYSERR_BADDEVICEID));
    EXPECT_EQ(in.Error(), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(in.State(), misClosed);
    EXPECT_EQ(GlobalMemoryLiveBlocks(), before);
    EXPECT_EQ(RaisedText([&] { in.SetProductName("Any"); }),
              "MIDI Input Device Any not installed ");
}

// A property change the component itself turns down, with the state it is tried in and the exact
// text.
struct Refusal {
    const char* what;
    bool whileOpen;
    std::function<void(TMidiInput&)> act;
    std::string text;
};

TEST_F(MidiInTest, RefusedWritersRaiseTheirTextsAndChangeNothing) {
    const Refusal cases[] = {
        {"DeviceID", true, [](TMidiInput& in) { in.SetDeviceID(1); },
         "Change to DeviceID while device was open"},
        {"ProductName", true, [](TMidiInput& in) { in.SetProductName("Beta In"); },
         "Change to ProductName while device was open"},
        {"SysexBufferSize", true, [](TMidiInput& in) { in.SetSysexBufferSize(100); },
         "Change to SysexBufferSize while device was open"},
        {"SysexBufferCount", true, [](TMidiInput& in) { in.SetSysexBufferCount(2); },
         "Change to SysexBufferCount while device was open"},
        {"DeviceID = count", false, [](TMidiInput& in) { in.SetDeviceID(2); }, "Invalid device ID"},
        {"DeviceID = 0xFFFFFFFE", false, [](TMidiInput& in) { in.SetDeviceID(0xFFFFFFFE); },
         "Invalid device ID"},
        {"unknown name", false, [](TMidiInput& in) { in.SetProductName("Gamma In"); },
         "MIDI Input Device Gamma In not installed "},
        {"name in other case", false, [](TMidiInput& in) { in.SetProductName("alpha in"); },
         "MIDI Input Device alpha in not installed "},
    };
    // A fresh component per case, so an open device or a changed property never carries over.
    // After the refusal each property must still read its initial value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMidiInput& in = Make();
        int changed = 0;
        in.OnDeviceChanged = [&](TObject*) { ++changed; };
        if (c.whileOpen) in.Open();
        EXPECT_EQ(RaisedText([&] { c.act(in); }), c.text);
        EXPECT_EQ(in.State(), c.whileOpen ? misOpen : misClosed);
        EXPECT_EQ(in.DeviceID(), 0u);
        EXPECT_EQ(in.ProductName(), "Alpha In");
        EXPECT_EQ(in.SysexBufferSize(), 4096);
        EXPECT_EQ(in.SysexBufferCount(), 16);
        EXPECT_EQ(changed, 0);
    }
}

// A single platform call refused during an action. The code expected in Error() is listed apart
// from the text, because the two can come from different calls.
struct PlatformRefusal {
    const char* what;
    const char* function;  // refused once
    MMRESULT code;
    bool open;
    std::function<void(TMidiInput&)> act;
    std::string text;
    MMRESULT error;  // what Error() reads afterwards
};

TEST_F(MidiInTest, RefusedPlatformCallsRaiseTheirTextAndKeepTheCode) {
    // Stands in when the platform has no text for a code, such as 300, or when the text lookup
    // itself fails. In that last case Error() keeps the code of the first failure, not that of the
    // lookup.
    const std::string noText = "Specified error number is out of range";
    const PlatformRefusal cases[] = {
        {"open", "midiInOpen", MMSYSERR_ALLOCATED, false, [](TMidiInput& in) { in.Open(); },
         Text(MMSYSERR_ALLOCATED), MMSYSERR_ALLOCATED},
        {"start", "midiInStart", MMSYSERR_NOTENABLED, true, [](TMidiInput& in) { in.Start(); },
         Text(MMSYSERR_NOTENABLED), MMSYSERR_NOTENABLED},
        {"stop", "midiInStop", MMSYSERR_INVALHANDLE, true, [](TMidiInput& in) { in.Stop(); },
         Text(MMSYSERR_INVALHANDLE), MMSYSERR_INVALHANDLE},
        {"caps", "midiInGetDevCapsW", MMSYSERR_NODRIVER, false,
         [](TMidiInput& in) { in.SetProductName("Beta In"); }, Text(MMSYSERR_NODRIVER),
         MMSYSERR_NODRIVER},
        {"a code with no text", "midiInOpen", 300, false, [](TMidiInput& in) { in.Open(); }, noText,
         300},
        // The mapper number is no input, so the caps call refuses; then the text lookup does.
        {"the text itself refused", "midiInGetErrorTextW", MMSYSERR_NOMEM, false,
         [](TMidiInput& in) { in.SetDeviceID(0xFFFFFFFF); }, noText, MMSYSERR_BADDEVICEID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMidiInput& in = Make();
        // Opened before the failure is armed, so the refusal meets the action under test and not
        // the preparation.
        if (c.open) in.OpenAndStart();
        fake.Fail(c.function, c.code, 1);
        EXPECT_EQ(RaisedText([&] { c.act(in); }), c.text);
        EXPECT_EQ(in.Error(), c.error);
        EXPECT_EQ(in.State(), c.open ? misOpen : misClosed);
        // Drops a failure the action did not use up, which would otherwise strike the next case.
        fake.ClearFailures();
    }
}

TEST_F(MidiInTest, DeviceIdReadsTheCapabilitiesAndTellsOnDeviceChanged) {
    TMidiInput& in = Make();
    int changed = 0;
    in.OnDeviceChanged = [&](TObject* sender) {
        EXPECT_EQ(sender, &in);
        ++changed;
    };
    in.SetDeviceID(1);
    EXPECT_EQ(in.ProductName(), "Beta In");
    EXPECT_EQ(in.MID(), 11);
    EXPECT_EQ(in.PID(), 21);
    EXPECT_EQ(in.DriverVersion(), 0x0104u);
    EXPECT_EQ(changed, 1);

    // 0xFFFFFFFF passes the range check and the capability query decides; when that refuses,
    // the number is taken but the name and identifiers stay.
    fake.ClearCalls();
    EXPECT_EQ(RaisedText([&] { in.SetDeviceID(0xFFFFFFFF); }), Text(MMSYSERR_BADDEVICEID));
    // A single query, made with the number as given and not cut down or replaced by a valid one.
    EXPECT_EQ(HeaderArgs("midiInGetDevCapsW"), std::vector<DWORD_PTR>{0xFFFFFFFF});
    EXPECT_EQ(in.DeviceID(), 0xFFFFFFFFu);
    EXPECT_EQ(in.ProductName(), "Beta In");
    EXPECT_EQ(in.MID(), 11);
    EXPECT_EQ(changed, 1);
}

TEST_F(MidiInTest, ProductNameSelectsTheDeviceByExactNameExceptWhileLoading) {
    TMidiInput& in = Make();
    int changed = 0;
    in.OnDeviceChanged = [&](TObject*) { ++changed; };
    in.SetProductName("Beta In");
    EXPECT_EQ(in.DeviceID(), 1u);
    EXPECT_EQ(in.MID(), 11);
    EXPECT_EQ(changed, 1);

    // While loading, a name is ignored altogether: no lookup, no platform call, no change notice.
    // The earlier device and name stay.
    in.SetLoading(true);
    fake.ClearCalls();
    in.SetProductName("Alpha In");
    EXPECT_EQ(in.DeviceID(), 1u);
    EXPECT_EQ(in.ProductName(), "Beta In");
    EXPECT_TRUE(fake.CallNames().empty());
    EXPECT_EQ(changed, 1);
}

// ---- life cycle

TEST_F(MidiInTest, PlatformCallsComeInTheDriversOrder) {
    TMidiInput& in = Make();
    // Three buffers instead of the default sixteen keep the expected log short and still show the
    // order within each group.
    in.SetSysexBufferCount(3);
    fake.ClearCalls();
    in.OpenAndStart();
    // Read while the device is open, since closing takes the headers out of the driver's queue.
    const auto queued = fake.QueuedInputHeaders(0);
    ASSERT_EQ(queued.size(), 3u);
    for (PMidiHdr h : queued) {
        EXPECT_EQ(h->dwBufferLength, 4096u);
        // dwUser leads back to the owner of this very header.
        EXPECT_EQ(reinterpret_cast<TMyMidiHdr*>(h->dwUser)->hdrPointer, h);
    }
    in.StopAndClose();
    // All headers are prepared before the first is queued, and reset comes before unprepare
    // because it makes the driver return the headers it holds.
    EXPECT_EQ(Log(), Concat({{"midiInOpen"},
                             Repeat("midiInPrepareHeader", 3),
                             Repeat("midiInAddBuffer", 3),
                             {"midiInStart", "midiInStop", "midiInReset"},
                             Repeat("midiInUnprepareHeader", 3),
                             {"midiInClose"}}));
    // The same three headers, in the same order, at every step.
    const auto prepared = HeaderArgs("midiInPrepareHeader");
    EXPECT_EQ(HeaderArgs("midiInAddBuffer"), prepared);
    EXPECT_EQ(HeaderArgs("midiInUnprepareHeader"), prepared);
    ASSERT_EQ(prepared.size(), 3u);
    for (std::size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(queued[i]), prepared[i]);
    EXPECT_EQ(in.State(), misClosed);
    EXPECT_EQ(in.MIDIHandle(), 0);
    EXPECT_EQ(Blocks(), 1);  // only the control block stays for the next open
    input.reset();
    EXPECT_EQ(Blocks(), 0);
}

// Start, Stop and Close on a closed component must not reach the platform, as there is no handle
// to pass. A second Open must neither call it nor allocate, or the first ring and headers would be
// lost.
TEST_F(MidiInTest, ClosedComponentIgnoresStartStopCloseAndOpenTwiceOpensOnce) {
    TMidiInput& in = Make();
    fake.ClearCalls();
    in.Start();
    in.Stop();
    in.Close();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(in.GetMidiEvent(), nullptr);
    EXPECT_EQ(in.MessageCount(), 0);

    in.Open();
    fake.ClearCalls();
    const int blocks = Blocks();
    in.Open();
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Blocks(), blocks);
    EXPECT_EQ(in.State(), misOpen);
}

TEST_F(MidiInTest, ShortMessageBecomesAnEventWithItsBytesAndTimeStamp) {
    TMidiInput& in = Make();
    Collect(in);
    in.OpenAndStart();
    fake.SendShort(0, 0x00403C90, 1234);
    fake.SendShort(0, 0x000005C3, 0x12345678);
    Settle();
    ASSERT_EQ(events.size(), 2u);
    // The packed value is read from the low byte up: 0x00403C90 gives status 0x90, then 0x3C, then
    // 0x40. For 0x000005C3 the third byte is simply 0.
    EXPECT_EQ(events[0]->MidiMessage, 0x90);
    EXPECT_EQ(events[0]->Data1, 0x3C);
    EXPECT_EQ(events[0]->Data2, 0x40);
    EXPECT_EQ(events[0]->Time, 1234u);
    EXPECT_EQ(events[0]->Sysex, nullptr);
    EXPECT_EQ(events[0]->SysexLength, 0);
    EXPECT_EQ(events[1]->MidiMessage, 0xC3);
    EXPECT_EQ(events[1]->Data1, 0x05);
    EXPECT_EQ(events[1]->Data2, 0x00);
    EXPECT_EQ(events[1]->Time, 0x12345678u);
    EXPECT_EQ(in.MessageCount(), 0);
}

TEST_F(MidiInTest, LongSysexArrivesAsOneEventPerBufferAndEachBufferIsQueuedAgain) {
    TMidiInput& in = Make();
    Collect(in);
    in.OpenAndStart();
    const auto before = fake.QueuedInputHeaders(0);
    ASSERT_EQ(before.size(), 16u);
    std::vector<std::uint8_t> block(10000);
    // The bytes vary with their position, so a lost or shifted part would show when the pieces are
    // joined again.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    block.front() = 0xF0;
    block.back() = 0xF7;
    fake.SendSysex(0, block, 77);
    Settle();

    ASSERT_EQ(events.size(), 3u);
    std::vector<std::uint8_t> joined;
    // 10000 bytes over buffers of 4096: two full ones and 10000 - 8192 = 1808 in the third. All
    // three carry the status 0xF0 and the block's time, including those that do not begin with the
    // byte 0xF0.
    const std::uint16_t lengths[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        const TMyMidiEvent& e = *events[i];
        EXPECT_EQ(e.MidiMessage, 0xF0);
        EXPECT_EQ(e.Data1, 0);
        EXPECT_EQ(e.Data2, 0);
        EXPECT_EQ(e.Time, 77u);
        ASSERT_EQ(e.SysexLength, lengths[i]);
        joined.insert(joined.end(), e.Sysex.get(), e.Sysex.get() + e.SysexLength);
    }
    EXPECT_EQ(joined, block);

    // The three used buffers went back to the end of the queue, emptied.
    std::vector<PMidiHdr> expected(before.begin() + 3, before.end());
    // Buffers 0 to 2 were used, so the queue must now read 3 to 15 and then 0, 1, 2.
    expected.insert(expected.end(), before.begin(), before.begin() + 3);
    EXPECT_EQ(fake.QueuedInputHeaders(0), expected);
    for (PMidiHdr h : expected) EXPECT_EQ(h->dwBytesRecorded, 0u);
}

// Restoring the recorded count on a refused hand-back keeps the bytes for the retry.
TEST_F(MidiInTest, RefusedHandBackRaisesAndTheRetryStillHasTheBytes) {
    // Handing a buffer back takes a prepare and then an add; a refusal of either must leave the
    // entry in the ring.
    for (const char* function : {"midiInPrepareHeader", "midiInAddBuffer"}) {
        SCOPED_TRACE(function);
        events.clear();
        TMidiInput& in = Make();
        in.SetSysexBufferCount(2);
        in.OpenAndStart();
        const std::vector<std::uint8_t> block = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        fake.SendSysex(0, block);
        // Waits without pumping, so the entry stays in the ring for the direct GetMidiEvent calls
        // below.
        fake.WaitIdle();
        ASSERT_EQ(fake.QueuedInputHeaders(0).size(), 1u);

        fake.Fail(function, MMSYSERR_NOMEM, 1);
        EXPECT_EQ(RaisedText([&] { in.GetMidiEvent(); }), Text(MMSYSERR_NOMEM));
        EXPECT_EQ(in.Error(), MMSYSERR_NOMEM);
        // The entry is still counted after the error, so the next call finds the same block again
        // and hands its buffer back this time.
        EXPECT_EQ(in.MessageCount(), 1);

        auto event = in.GetMidiEvent();
        ASSERT_NE(event, nullptr);
        ASSERT_EQ(event->SysexLength, block.size());
        EXPECT_EQ(std::vector(event->Sysex.get(), event->Sysex.get() + 6), block);
        EXPECT_EQ(in.MessageCount(), 0);
        EXPECT_EQ(fake.QueuedInputHeaders(0).size(), 2u);
    }
}

TEST_F(MidiInTest, OverflowCallsOnOverflowOncePerLostMessageAndKeepsWhatWasHeld) {
    TMidiInput& in = Make();
    in.SetCapacity(4);
    int inputs = 0;
    in.OnMidiInput = [&](TObject*) { ++inputs; };  // leaves the entries where they are
    in.OnOverflow = [&](TObject* sender) {
        EXPECT_EQ(sender, &in);
        ++overflows;
    };
    in.OpenAndStart();
    // The index is both first data byte and time, so 3 is sent as 0x00400390 at time 3. Of ten
    // messages the ring of four keeps 0 to 3 and refuses the other six.
    for (DWORD i = 0; i < 10; ++i) fake.SendShort(0, 0x00400090 | (i << 8), i);
    Settle();
    EXPECT_EQ(overflows, 6);
    EXPECT_EQ(inputs, 4);
    ASSERT_EQ(in.MessageCount(), 4);
    for (int i = 0; i < 4; ++i) {
        auto e = in.GetMidiEvent();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Data1, i);
        EXPECT_EQ(e->Time, static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(in.GetMidiEvent(), nullptr);
}

// With the window queue full the driver thread cannot post its notices; the entries it stored
// and the messages it lost must still be announced, in order, with the next notice.
TEST_F(MidiInTest, NoticesRefusedByAFullWindowQueueAreMadeUpWithTheNextOne) {
    TMidiInput& in = Make();
    in.SetCapacity(3);
    Collect(in);
    in.OpenAndStart();
    // A second window whose messages fill the thread's queue, so the component's own notices are
    // refused.
    HWND filler = AllocateHWnd([](TMessage&) {});
    SKIP_UNLESS_QUEUE_FILLED(filler);
    for (DWORD i = 0; i < 5; ++i) fake.SendShort(0, 0x00400090 | (i << 8), i);  // 3 kept, 2 lost
    fake.WaitIdle();
    ProcessMessages();  // only the filler's messages were queued
    DeallocateHWnd(filler);
    // Three messages sit in the ring and two are lost, yet no handler has heard of either.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(overflows, 0);

    // The ring is still full, so this one is lost too, but its notice gets through and
    // brings the refused ones with it.
    fake.SendShort(0, 0x00400090 | (9 << 8), 9);
    Settle();
    // Two overflows made up and one new; the three stored entries are announced as well, although
    // the notice that got through was an overflow notice.
    EXPECT_EQ(overflows, 3);
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(events[i]->Data1, i);
    EXPECT_EQ(in.MessageCount(), 0);
}

// A header the full ring refused goes back to the driver, so system-exclusive input keeps
// arriving after any number of overflows, and the lost bytes are counted.
TEST_F(MidiInTest, SysexHeadersRefusedByAFullBufferAreQueuedAgain) {
    TMidiInput& in = Make();
    in.SetCapacity(1);
    in.SetSysexBufferCount(2);
    in.SetSysexBufferSize(64);
    Collect(in);
    in.OpenAndStart();
    fake.SendShort(0, 0x00403C90);  // fills the ring of one
    // Not pumped, or the handler would empty the ring and the blocks would find room.
    fake.WaitIdle();
    for (int round = 0; round < 20; ++round) fake.SendSysex(0, {0xF0, 0x7D, 0x01, 0xF7});
    fake.WaitIdle();
    EXPECT_EQ(fake.QueuedInputHeaders(0).size(), 0u);  // both refused, or still to be
    Settle();
    EXPECT_EQ(fake.QueuedInputHeaders(0).size(), 2u);
    EXPECT_EQ(overflows, 20);
    // Twenty blocks of four bytes make 80. A refused header returns to the driver only when the
    // main thread handles a notice, which is why the first two blocks use up both headers.
    EXPECT_EQ(in.TakeLostBytes(), 80u);  // two blocks in refused headers, 18 found none
    // Taking the count also resets it, so the same loss is not reported twice.
    EXPECT_EQ(in.TakeLostBytes(), 0u);

    events.clear();
    fake.SendSysex(0, {0xF0, 0x7D, 0x02, 0xF7});
    // The earlier pump emptied the ring and requeued both headers, so this block must arrive
    // whole.
    Settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->SysexLength, 4);
    EXPECT_EQ(events[0]->Sysex[2], 0x02);
}

TEST_F(MidiInTest, NoticesThatArriveAfterCloseCallNothing) {
    TMidiInput& in = Make();
    in.SetCapacity(2);
    int inputs = 0;
    in.OnMidiInput = [&](TObject*) { ++inputs; };
    in.OnOverflow = [&](TObject*) { ++overflows; };
    in.OpenAndStart();
    for (DWORD i = 0; i < 5; ++i) fake.SendShort(0, 0x00400090, i);
    fake.WaitIdle();
    // The notices are already in the queue when the component closes, so closing must make them
    // harmless when they are dispatched later.
    EXPECT_GT(PendingMessages(), 0u);  // two input notices, three overflow notices
    in.Close();
    ProcessMessages();
    EXPECT_EQ(inputs, 0);
    EXPECT_EQ(overflows, 0);
    EXPECT_EQ(in.MessageCount(), 0);
    EXPECT_EQ(in.GetMidiEvent(), nullptr);
}

TEST_F(MidiInTest, FlushQueueEmptiesTheBufferAndHandsEveryHeaderBack) {
    TMidiInput& in = Make();
    in.OpenAndStart();
    fake.SendShort(0, 0x00403C90);
    fake.SendSysex(0, std::vector<std::uint8_t>(10000, 0x11));
    fake.SendShort(0, 0x00003C80);
    fake.WaitIdle();
    // 10000 bytes need three buffers, so the ring holds 1 + 3 + 1 = 5 entries and the driver keeps
    // 16 - 3 = 13 headers.
    EXPECT_EQ(in.MessageCount(), 5);
    EXPECT_EQ(fake.QueuedInputHeaders(0).size(), 13u);
    in.FlushQueue();
    EXPECT_EQ(in.MessageCount(), 0);
    // Throwing entries away must still return their buffers; otherwise each flush would leave the
    // driver with fewer.
    EXPECT_EQ(fake.QueuedInputHeaders(0).size(), 16u);
}

// One change of the switches, the messages sent after it and what must come through. Steps run on
// the same open component, so each starts from the settings the previous one left.
struct SwitchStep {
    const char* what;
    std::function<void(TMidiInput&)> set;
    std::vector<DWORD> sent;
    std::vector<std::uint8_t> received;                      // status bytes
    std::uint64_t hiddenClock = 0, hiddenActiveSensing = 0;  // what the filter dropped
};

TEST_F(MidiInTest, SysexOnlyAndFilteredMessagesApplyFromTheNextMessage) {
    TMidiInput& in = Make();
    Collect(in);
    const SwitchStep steps[] = {
        {"SysexOnly set before the first open",
         [](TMidiInput& i) {
             // Set while the control block does not exist yet, so the open has to carry the switch
             // into it.
             i.SetSysexOnly(true);
             i.OpenAndStart();
         },
         {0x00403C90},
         {}},
        {"SysexOnly cleared while open",
         [](TMidiInput& i) { i.SetSysexOnly(false); },
         {0x00403C90},
         {0x90}},
        {"both filtered (the default)",
         [](TMidiInput&) {},
         {0xF8, 0xFE, 0xF1 | 0x2200},
         {0xF1},
         1,
         1},
        {"nothing filtered",
         [](TMidiInput& i) { i.SetFilteredMessages({}); },
         {0xF8, 0xFE},
         {0xF8, 0xFE}},
        {"Active Sensing only",
         [](TMidiInput& i) { i.SetFilteredMessages({msgActiveSensing}); },
         {0xF8, 0xFE},
         {0xF8},
         0,
         1},
        {"Timing Clock only",
         [](TMidiInput& i) { i.SetFilteredMessages({msgMidiTimeCode}); },
         {0xF8, 0xFE, 0xF8},
         {0xFE},
         2,
         0},
        {"SysexOnly set while open",
         [](TMidiInput& i) { i.SetSysexOnly(true); },
         {0x00403C90, 0xFE},
         {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        events.clear();
        step.set(in);
        for (DWORD m : step.sent) fake.SendShort(0, m);
        Settle();
        std::vector<std::uint8_t> statuses;
        for (const auto& e : events) statuses.push_back(e->MidiMessage);
        EXPECT_EQ(statuses, step.received);
        // Reading the counts clears them, so each step sees only its own. A note dropped by
        // SysexOnly is not among them, as the first step shows.
        const TMidiInput::HiddenCounts hidden = in.TakeHiddenCounts();
        EXPECT_EQ(hidden.Clock, step.hiddenClock);
        EXPECT_EQ(hidden.ActiveSensing, step.hiddenActiveSensing);
    }
    // Short messages are dropped but system-exclusive input still arrives.
    events.clear();
    fake.SendSysex(0, {0xF0, 0x01, 0xF7});
    Settle();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]->SysexLength, 3);
    EXPECT_TRUE(in.SysexOnly());
}

TEST_F(MidiInTest, CapacityMayChangeWhileOpenAndAppliesFromTheNextOpen) {
    TMidiInput& in = Make();
    in.OnOverflow = [&](TObject*) { ++overflows; };
    in.OpenAndStart();
    in.SetCapacity(2);
    EXPECT_EQ(in.Capacity(), 2);
    for (int i = 0; i < 3; ++i) fake.SendShort(0, 0x00403C90);
    Settle();
    // The ring made by the first open had the default 1024 entries, so three messages fit although
    // Capacity already reads 2.
    EXPECT_EQ(in.MessageCount(), 3);
    in.Close();
    in.OpenAndStart();
    for (int i = 0; i < 3; ++i) fake.SendShort(0, 0x00403C90);
    Settle();
    // The reopened ring holds two, so one of the three is lost; the three left over from before
    // the close are gone.
    EXPECT_EQ(in.MessageCount(), 2);
    EXPECT_EQ(overflows, 1);
}

TEST_F(MidiInTest, NoSysexBuffersWhenCountOrSizeIsZero) {
    // No buffers asked for, or buffers without room: either way no header may be allocated,
    // prepared or queued.
    for (auto [count, size] : {std::pair{0, 4096}, std::pair{3, 0}}) {
        SCOPED_TRACE(testing::Message() << count << " x " << size);
        TMidiInput& in = Make();
        in.SetSysexBufferCount(static_cast<std::uint16_t>(count));
        in.SetSysexBufferSize(static_cast<std::uint16_t>(size));
        fake.ClearCalls();
        in.OpenAndStart();
        EXPECT_EQ(Log(), (std::vector<std::string>{"midiInOpen", "midiInStart"}));
        fake.SendSysex(0, {0xF0, 0x01, 0xF7});
        fake.SendShort(0, 0x00403C90);
        fake.WaitIdle();
        // The block finds no buffer to land in, and the short message is stored as usual.
        EXPECT_EQ(in.MessageCount(), 1);
        in.Close();
        EXPECT_EQ(Blocks(), 1);
    }
}

TEST_F(MidiInTest, ChangeDeviceSwitchesAndToTheSameDeviceDoesNothing) {
    TMidiInput& in = Make();
    in.SetSysexBufferCount(1);
    int changed = 0;
    in.OnDeviceChanged = [&](TObject*) { ++changed; };
    fake.ClearCalls();
    // Choosing the current device returns at once, even with the start flag set, so a closed
    // component stays closed.
    in.ChangeDevice(0, true);
    EXPECT_TRUE(fake.CallNames().empty());
    EXPECT_EQ(in.State(), misClosed);

    in.OpenAndStart();
    fake.ClearCalls();
    in.ChangeDevice(0, false);
    EXPECT_TRUE(fake.CallNames().empty());
    EXPECT_EQ(in.State(), misOpen);

    in.ChangeDevice(1, true);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "midiInStop", "midiInReset", "midiInUnprepareHeader", "midiInClose",
                         "midiInGetNumDevs", "midiInGetDevCapsW", "midiInOpen",
                         "midiInPrepareHeader", "midiInAddBuffer", "midiInStart"}));
    // Seventh in the log, after stop, reset, one unprepare, close, the device count and the
    // capability query.
    EXPECT_EQ(fake.Calls()[6].arg, 1u);  // the open is for device 1
    EXPECT_EQ(in.State(), misOpen);
    EXPECT_EQ(in.ProductName(), "Beta In");
    EXPECT_EQ(changed, 1);

    // Without the start flag the old device is closed and the new one only selected.
    in.ChangeDevice(0, false);
    EXPECT_EQ(in.State(), misClosed);
    EXPECT_EQ(in.DeviceID(), 0u);
    EXPECT_EQ(changed, 2);
}

TEST_F(MidiInTest, WindowHandlerAnswersAndRaisesEventsOnlyWhenItShould) {
    TMidiInput& in = Make();
    int inputs = 0;
    in.OnMidiInput = [&](TObject*) { ++inputs; };
    in.OnOverflow = [&](TObject*) { ++overflows; };
    // Calls the window handler directly. The result starts at 99, so an answer of 0 proves that
    // the handler wrote it.
    auto send = [&](UINT msg) {
        TMessage m{msg, 0, 0, 99};
        in.MidiInput(m);
        return m.Result;
    };
    // Must be 1: the system takes 0 as a refusal to end the session.
    EXPECT_EQ(send(WM_QUERYENDSESSION), 1);
    for (UINT other : {0x0010u, 0x0401u, 0x03C9u, 0x0000u}) EXPECT_EQ(send(other), 0) << other;

    EXPECT_EQ(send(kNoticeInput), 0);
    EXPECT_EQ(send(kNoticeOverflow), 0);
    EXPECT_EQ(inputs + overflows, 0);  // closed

    in.OpenAndStart();
    send(kNoticeInput);
    // An input notice needs an entry behind it, but an overflow notice calls its handler even when
    // the ring is empty, because what it reports was never stored.
    EXPECT_EQ(inputs, 0);  // nothing held
    send(kNoticeOverflow);
    EXPECT_EQ(overflows, 1);
    fake.SendShort(0, 0x00403C90);
    // The driver's own notice is still waiting in the queue, so the one call counted below comes
    // from the direct send.
    fake.WaitIdle();
    send(kNoticeInput);
    EXPECT_EQ(inputs, 1);
}

// ---- failures and what they leave

struct OpenFailure {
    // Also the test's name suffix, so it holds only letters and digits.
    std::string what;
    std::function<void(ScriptedFake&, TMidiInput&)> arm;
    std::string text;
    int listedHeaders;  // -1: the device was never opened
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.what; }

class MidiInOpenFailure : public MidiInTest, public ::testing::WithParamInterface<OpenFailure> {};

// Makes one step of the open fail and checks that everything before it was undone, with no memory
// left, no header queued and the device free, and that the next open then works.
TEST_P(MidiInOpenFailure, RaisesAndLeavesNoDeviceBufferControlBlockOrHeader) {
    const OpenFailure& c = GetParam();
    TMidiInput& in = Make();
    in.SetSysexBufferCount(3);
    fake.ClearCalls();
    c.arm(fake, in);
    EXPECT_EQ(RaisedText([&] { in.Open(); }), c.text);
    // Lifted before the checks, since the second open below has to allocate again.
    GlobalMemorySetAllocLimit(-1);

    EXPECT_EQ(in.State(), misClosed);
    EXPECT_EQ(in.MIDIHandle(), 0);
    EXPECT_EQ(in.MessageCount(), 0);
    EXPECT_EQ(Blocks(), 0);
    const auto log = Log();
    if (c.listedHeaders < 0) {
        // A device that was never opened must not be closed.
        EXPECT_EQ(std::count(log.begin(), log.end(), "midiInClose"), 0);
    } else {
        // Undone as a close does it: reset, unprepare what was listed, close.
        ASSERT_GE(log.size(), 2u + c.listedHeaders);
        // Only the end of the log is compared, as the calls before it depend on the step that
        // failed.
        EXPECT_EQ(std::vector(log.end() - 2 - c.listedHeaders, log.end()),
                  Concat({{"midiInReset"},
                          Repeat("midiInUnprepareHeader", c.listedHeaders),
                          {"midiInClose"}}));
    }
    EXPECT_TRUE(fake.QueuedInputHeaders(0).empty());
    ExpectDeviceReleased();

    // Puts a usable capacity back after the capacity cases; for the others it changes nothing.
    in.SetCapacity(1024);
    in.Open();  // nothing of the failed attempt is in the way
    EXPECT_EQ(in.State(), misOpen);
    input.reset();
    EXPECT_EQ(Blocks(), 0);
}

// Builds the cases when the tests are registered, before a fixture exists, so they hold functions
// that receive the fake and the component later.
std::vector<OpenFailure> OpenFailures() {
    std::vector<OpenFailure> cases;
    cases.push_back({"open",
                     [](ScriptedFake& f, auto&) { f.Fail("midiInOpen", MMSYSERR_ALLOCATED); },
                     Text(MMSYSERR_ALLOCATED), -1});
    // A refused prepare k leaves the k headers before it to be undone. Adding starts only when all
    // three are prepared, so a refused add leaves 3 whichever one it was.
    for (int k = 0; k < 3; ++k) {
        cases.push_back({"prepare" + std::to_string(k),
                         [k](ScriptedFake& f, auto&) {
                             f.RefuseAfter("midiInPrepareHeader", k, MMSYSERR_INVALPARAM);
                         },
                         Text(MMSYSERR_INVALPARAM), k});
        cases.push_back(
            {"add" + std::to_string(k),
             [k](ScriptedFake& f, auto&) { f.RefuseAfter("midiInAddBuffer", k, MIDIERR_NOTREADY); },
             Text(MIDIERR_NOTREADY), 3});
    }
    // Blocks in order: ring record, ring entries, control block, then a header block and a
    // data block per system-exclusive buffer.
    for (int n = 0; n < 9; ++n) {
        // Allocations 0 to 2 come before the device is opened, hence -1. After that a buffer takes
        // two, so n = 5 lets one header be completed and fails on the second: (5 - 3) / 2 = 1.
        // Nine cases cover 3 + 3 * 2 blocks.
        cases.push_back({"alloc" + std::to_string(n),
                         [n](auto&, auto&) { GlobalMemorySetAllocLimit(n); }, Text(MMSYSERR_NOMEM),
                         n < 3 ? -1 : (n - 3) / 2});
    }
    // The ring's limit is what fits one 16-bit block with this build's entry size.
    const int limit = kMaxCircularBufferCapacity;
    // Just below and just above the allowed range, and the largest 16-bit number. They are refused
    // before the device is opened.
    for (int capacity : {0, limit + 1, 0xFFFF}) {
        cases.push_back({"capacity" + std::to_string(capacity),
                         [capacity](auto&, TMidiInput& in) {
                             in.SetCapacity(static_cast<std::uint16_t>(capacity));
                         },
                         "Invalid Capacity " + std::to_string(capacity) + ": must be from 1 to " +
                             std::to_string(limit),
                         -1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EachStep, MidiInOpenFailure, ::testing::ValuesIn(OpenFailures()),
                         [](const auto& info) { return info.param.what; });

// The counterpart of the refused limit + 1: the limit itself must be accepted.
TEST_F(MidiInTest, LargestCapacityOpens) {
    TMidiInput& in = Make();
    in.SetCapacity(kMaxCircularBufferCapacity);
    in.Open();
    EXPECT_EQ(in.State(), misOpen);
}

// When the undo cannot close the device, the driver may still use the ring, the control block
// and any header it holds: they stay until a later close succeeds.
TEST_F(MidiInTest, FailedOpenWhoseDeviceWillNotCloseKeepsWhatTheDriverMayUse) {
    for (bool resetRefused : {false, true}) {
        SCOPED_TRACE(resetRefused ? "reset refused too" : "reset done");
        TMidiInput& in = Make();
        in.SetSysexBufferCount(3);
        // The second add is the one refused, so the open fails with one header in the driver's
        // hands.
        fake.RefuseAfter("midiInAddBuffer", 1, MIDIERR_NOTREADY);  // header 0 is queued
        if (resetRefused) fake.Fail("midiInReset", MMSYSERR_ERROR);
        fake.Fail("midiInClose", MMSYSERR_ERROR);
        EXPECT_EQ(RaisedText([&] { in.Open(); }), Text(MIDIERR_NOTREADY));
        EXPECT_EQ(in.State(), misClosed);
        // The handle is kept although the state reads closed, because a later attempt needs it to
        // finish the close.
        EXPECT_NE(in.MIDIHandle(), 0);
        // Ring (2) and control block (1); header 0 (2) too while the driver still holds it.
        EXPECT_EQ(Blocks(), resetRefused ? 5 : 3);
        EXPECT_EQ(fake.QueuedInputHeaders(0).size(), resetRefused ? 1u : 0u);

        in.Open();  // finishes the close first, then opens afresh
        EXPECT_EQ(in.State(), misOpen);
        in.Close();
        // The leftovers of the failed attempt were freed along the way; had the second open
        // allocated over them, the count would be higher.
        EXPECT_EQ(Blocks(), 1);
        input.reset();
        EXPECT_EQ(Blocks(), 0);
        ExpectDeviceReleased();
    }
}

// One refused step of a close, the code it raises, and what must stay allocated or queued
// afterwards.
struct CloseFailure {
    const char* what;
    std::function<void(ScriptedFake&)> arm;
    MMRESULT code;
    bool stillOpen;
    int keptBlocks;            // beside the control block
    std::size_t heldByDriver;  // headers still queued with the device
};

TEST_F(MidiInTest, FailedCloseRaisesReleasesWhatIsSafeAndAnotherCloseFinishes) {
    const CloseFailure cases[] = {
        // Reset refused: the driver keeps all three headers, so nothing may go.
        {"reset", [](ScriptedFake& f) { f.Fail("midiInReset", MMSYSERR_ERROR); }, MMSYSERR_ERROR,
         true, 2 + 3 * 2, 3},
        // One header would not unprepare; the device still closes and then it can go.
        {"unprepare1",
         [](ScriptedFake& f) { f.RefuseAfter("midiInUnprepareHeader", 1, MMSYSERR_INVALHANDLE); },
         MMSYSERR_INVALHANDLE, false, 0, 0},
        // Headers are back and unprepared; the ring stays while the device is open.
        {"close", [](ScriptedFake& f) { f.Fail("midiInClose", MMSYSERR_ERROR); }, MMSYSERR_ERROR,
         true, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMidiInput& in = Make();
        in.SetSysexBufferCount(3);
        in.OpenAndStart();
        // Armed after the open, so the refusal meets the close.
        c.arm(fake);
        EXPECT_EQ(RaisedText([&] { in.Close(); }), Text(c.code));
        // The component reads as closed in all three cases; the handle tells whether the device
        // itself is still open.
        EXPECT_EQ(in.State(), misClosed);
        EXPECT_EQ(in.Error(), c.code);
        EXPECT_EQ(in.MIDIHandle() != 0, c.stillOpen);
        // After a refused reset that is 1 + 2 + 6 = 9 blocks: control block, ring, and three
        // headers with their data. After a refused close it is 1 + 2 = 3.
        EXPECT_EQ(Blocks(), 1 + c.keptBlocks);
        EXPECT_EQ(fake.QueuedInputHeaders(0).size(), c.heldByDriver);

        fake.ClearCalls();
        in.Close();
        // The second close calls the platform only if the device was left open; otherwise there is
        // nothing to finish.
        EXPECT_EQ(Log().empty(), !c.stillOpen);
        EXPECT_EQ(in.MIDIHandle(), 0);
        EXPECT_EQ(Blocks(), 1);
        ExpectDeviceReleased();
        in.OpenAndStart();
        // Destroyed while open and started, so the destructor has to free it all.
        input.reset();
        EXPECT_EQ(Blocks(), 0);
    }
}

TEST_F(MidiInTest, DestroyingAnOpenComponentClosesItAndFreesEverything) {
    {
        // Owns the input and deletes it at the end of the block, with a message, a block and their
        // notices still undelivered.
        TComponent owner(nullptr);
        auto* in = new TMidiInput(&owner);
        in->OnMidiInput = [&](TObject*) { ADD_FAILURE() << "notice reached a destroyed input"; };
        in->OpenAndStart();
        fake.SendShort(0, 0x00403C90);
        fake.SendSysex(0, {0xF0, 0x01, 0xF7});
        fake.WaitIdle();
        // From here the log holds only what destruction does.
        fake.ClearCalls();
    }
    ProcessMessages();  // the notices find no window
    const auto log = Log();
    // Destruction goes straight to the reset without a stop, and the close comes last, after the
    // headers are back.
    EXPECT_EQ(log.front(), "midiInReset");
    EXPECT_EQ(log.back(), "midiInClose");
    EXPECT_EQ(Blocks(), 0);
    ExpectDeviceReleased();
}

// A device that never closes may still call back and write: the destructor leaves the ring
// and the control block allocated rather than free them under it.
TEST_F(MidiInTest, DestructorLeaksRatherThanFreeUnderADeviceThatWillNotClose) {
#if defined(__SANITIZE_ADDRESS__)
    // The leak is the expected result, so the leak checker must not report it.
    __lsan::ScopedDisabler deliberateLeak;
#endif
    TMidiInput& in = Make();
    in.SetSysexBufferCount(3);
    in.OpenAndStart();
    // A count of -1 keeps refusing until the failures are cleared, so no retry can succeed.
    fake.Fail("midiInClose", MMSYSERR_ERROR, -1);
    // The failed close must not leave the destructor as an exception, which would end the program.
    EXPECT_NO_THROW(input.reset());
    // The ring's two blocks and the control block. The headers are freed, because the reset
    // succeeded and the driver returned them.
    EXPECT_EQ(Blocks(), 3);
    fake.ClearFailures();
}

// ---- the driver's thread

TEST_F(MidiInTest, ProducerThreadMessagesArriveInOrderOrAreCountedLost) {
    // Below the window queue's limit, so no notice itself can be lost.
    const DWORD total = kUnderThreadSanitizer ? 2000 : 9000;
    TMidiInput& in = Make();
    // Small against the number of messages, so overflows can happen and both outcomes get
    // exercised.
    in.SetCapacity(256);
    std::vector<std::uint32_t> times;
    in.OnMidiInput = [&](TObject*) {
        auto e = in.GetMidiEvent();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->MidiMessage, 0x90);
        // The data bytes are made from the time: 200 gives 200 & 0x7F = 72 and 200 >> 7 = 1. An
        // entry mixed from two messages would not match.
        EXPECT_EQ(e->Data1, e->Time & 0x7F);
        EXPECT_EQ(e->Data2, (e->Time >> 7) & 0x7F);
        times.push_back(e->Time);
    };
    in.OnOverflow = [&](TObject*) { ++overflows; };
    in.OpenAndStart();
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (DWORD i = 0; i < total; ++i) {
            DWORD packed = 0x90 | ((i & 0x7F) << 8) | (((i >> 7) & 0x7F) << 16);
            EXPECT_TRUE(fake.InjectShort(0, packed, i));
        }
        // Set after the last message, so the pumping loop below cannot stop while more are coming.
        done = true;
    });
    while (!done.load()) ProcessMessages();
    producer.join();
    // One more pass for notices posted after the loop's last pump.
    ProcessMessages();
    // Each message ends as either an event or an overflow call; a sum that is off means one
    // vanished or was announced twice.
    EXPECT_EQ(times.size() + overflows, total);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // Sorted and without equal neighbours means strictly rising, so no message arrived twice.
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
    EXPECT_EQ(in.MessageCount(), 0);
}

TEST_F(MidiInTest, ClosingWhileTheDriverDeliversIsSafe) {
    TMidiInput& in = Make();
    int received = 0;
    in.OnMidiInput = [&](TObject*) {
        if (in.GetMidiEvent()) ++received;
    };
    in.OpenAndStart();
    std::thread producer([&] {
        // Runs until the fake refuses a message because the device is closed; the count is only an
        // upper bound.
        for (long i = 0; i < 50'000'000; ++i)
            if (!fake.InjectShort(0, 0x00403C90, static_cast<DWORD>(i))) return;
    });
    // In slices: an unbounded pass would not return while the producer keeps the queue full.
    while (received < 100) ProcessMessages(std::chrono::milliseconds(1));
    in.Close();  // waits for the callback in flight; nothing is delivered after it
    // Joined after the close, since it is the close that makes the producer stop early.
    producer.join();
    ProcessMessages();
    EXPECT_EQ(in.State(), misClosed);
    // The ring and the headers were freed although messages were arriving during the close; the
    // control block stays for the next open.
    EXPECT_EQ(Blocks(), 1);
}

}  // namespace
