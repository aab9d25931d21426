/*
 * Drives the MIDI output component against a fake set of midiOut services and checks what it
 * sends, raises, reports and frees. The fixture installs the fake, adds five devices and creates
 * the component; a test then forces failures with Fail, keeps blocks with the driver through
 * HoldOutputDone, or reads the recorded calls. A finished system-exclusive block is reported by a
 * notice to the component's hidden window, so a test has to wait for the driver and then dispatch
 * messages before it looks at events. Ownership is checked by counting shared memory blocks: one
 * for the control block once the device has been opened, plus two for each long message not yet
 * released.
 */
#include "midi/MidiOut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "midi/MidiCallback.h"
#include "platform/GlobalMemory.h"
#include "platform/HiddenWindow.h"
#include "platform/MidiServices.h"
#include "platform/backends/fake/FakeMidiServices.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

// Holds the enums to one byte at compile time. Their numbering is pinned below, because the tests
// cast device values into them.
static_assert(sizeof(MidiOutputState) == 1 && sizeof(OutPortTech) == 1 &&
              sizeof(TMidiOutErrorContext) == 1);
static_assert(mosOpen == 0 && mosClosed == 1);
// The technology members equal the platform's MOD_ constants, so a device's reported number can be
// compared with or cast to OutPortTech directly, including numbers that have no member, such as
// MOD_WAVETABLE.
static_assert(opt_None == 0 && opt_MidiPort == MOD_MIDIPORT && opt_Synth == MOD_SYNTH &&
              opt_SQSynth == MOD_SQSYNTH && opt_FMSynth == MOD_FMSYNTH && opt_Mapper == MOD_MAPPER);
static_assert(ecDriver == 0 && ecCaching == 1 && ecShortMsg == 2 && ecLongMsg == 3 &&
              ecPrepHeader == 4);

// The expected wording comes from the fake itself, so a test that compares with it proves the
// driver's text was passed on unaltered.
std::string Text(MMRESULT code) { return FakeMidiServices::ErrorText(code); }

// Runs the action and returns the text of the EMidiOutputError it raises. Another exception type
// is not caught here and so fails the test, and the marker returned when nothing is raised makes a
// missing exception show up as a text mismatch.
template <typename F>
std::string RaisedText(F&& action) {
    try {
        action();
    } catch (const EMidiOutputError& e) {
        return e.what();
    }
    return "<nothing raised>";
}

// Opens the protected fields the tests need to see.
class OutputProbe : public TMidiOutput {
public:
    using TMidiOutput::TMidiOutput;
    HWND Window() const { return Handle; }
    PMidiCtlInfo CtlInfo() const { return PCtlInfo; }
    PCircularBuffer Ring() const { return PBuffer; }
    // Counts the blocks the component still tracks as sent. It falls when a completion notice is
    // dispatched, not at the moment the driver finishes with the data.
    std::size_t BlocksHeld() const { return SentBlocks.size(); }
};

using Bytes = std::vector<std::uint8_t>;

// Shared setup for nearly all tests here. Members are destroyed in reverse order of declaration,
// so the component goes first, then the guard that installed the fake, then the fake; new members
// that use the fake belong after it.
class MidiOutTest : public ::testing::Test {
protected:
    // Devices are numbered from 0 in the order added, and the tests rely on those numbers. Devices
    // 0 and 3 are both ports, which gives the technology search two candidates; device 1 has all
    // four low support bits, device 2 volume only, and device 4 a technology without an enum
    // member.
    MidiOutTest() {
        // name, mid, pid, version, technology, voices, notes, channel mask, support
        fake.AddOutput({"Alpha Out", 10, 20, 0x0203, MOD_MIDIPORT, 0, 0, 0xFFFF, 0});
        fake.AddOutput({"Beta Synth", 11, 21, 0x0104, MOD_SYNTH, 32, 16, 0x00FF, 0x000F});
        fake.AddOutput({"FM Chip", 12, 22, 0x0105, MOD_FMSYNTH, 9, 9, 0x0FFF, MIDICAPS_VOLUME});
        fake.AddOutput({"Port Two", 13, 23, 0x0106, MOD_MIDIPORT, 0, 0, 0xFFFF, 0});
        fake.AddOutput({"Wave Table", 14, 24, 0x0107, MOD_WAVETABLE, 64, 64, 0xFFFF, 0});
    }
    void SetUp() override {
        ProcessMessages();  // notices left by earlier tests go to windows that are gone
        // Taken before the component is created, so Blocks() counts whatever the component
        // allocates from its construction on.
        baseline = GlobalMemoryLiveBlocks();
        out = std::make_unique<OutputProbe>(nullptr);
        // Storing the block count at the moment of the event, rather than afterwards, is what lets
        // a test prove that a block was freed before its event was raised.
        out->OnMidiOutput = [this](TObject* sender) {
            EXPECT_EQ(sender, out.get());
            blocksAtEvent.push_back(Blocks());
        };
        out->OnDeviceChanged = [this](TObject*) { ++deviceChanges; };
        // Drops the calls made while the component was constructed, so a test's call list starts
        // with its own actions.
        fake.ClearCalls();
    }
    void TearDown() override {
        // The allocation limit and forced failures are lifted before the component is destroyed,
        // so a leak found below is not caused by a refusal the test left active.
        GlobalMemorySetAllocLimit(-1);
        fake.ClearFailures();
        out.reset();
        EXPECT_EQ(Blocks(), 0) << "the component left shared blocks behind";
    }

    // Selects and opens in one step, then clears the log so that the lists a test compares start
    // after midiOutOpen.
    void OpenOn(DWORD device) {
        out->SetDeviceID(device);
        ASSERT_TRUE(out->Open());
        fake.ClearCalls();
    }
    // Lets the driver thread finish what was sent and dispatches the notices it posted.
    void Settle() {
        // The wait has to come first: notices are posted while the driver works, and dispatching
        // before it is idle could miss the last of them.
        fake.WaitIdle();
        ProcessMessages();
    }
    // The platform calls, without the error-text lookups that raising makes.
    std::vector<std::string> Log() const {
        auto names = fake.CallNames();
        std::erase(names, "midiOutGetErrorTextW");
        return names;
    }
    // Gives the one argument the fake records per call, in call order. Its meaning depends on the
    // function: the device number for midiOutOpen and midiOutGetDevCapsW, the header address for
    // midiOutLongMsg and the prepare and unprepare calls.
    std::vector<DWORD_PTR> Args(const std::string& function) const {
        std::vector<DWORD_PTR> args;
        for (const auto& call : fake.Calls())
            if (call.name == function) args.push_back(call.arg);
        return args;
    }
    // Blocks alive beyond the baseline. With an open device and one unreturned long message this
    // is 3: control block, header and data.
    int Blocks() const { return GlobalMemoryLiveBlocks() - baseline; }
    int Events() const { return static_cast<int>(blocksAtEvent.size()); }

    FakeMidiServices fake;
    ScopedMidiServices guard{fake};
    int baseline = 0;
    int deviceChanges = 0;
    std::vector<int> blocksAtEvent;    // shared blocks alive when each OnMidiOutput ran
    std::unique_ptr<OutputProbe> out;  // last: goes before the fake
};

// ---- construction and selection

TEST_F(MidiOutTest, NewComponentIsClosedWithNothingSelectedAndAWindow) {
    EXPECT_EQ(out->State(), mosClosed);
    EXPECT_EQ(out->NumDevs(), 5);
    // The number 0 here is only the initial value. No capabilities have been read for it, so the
    // name and technology stay empty until a device is selected.
    EXPECT_EQ(out->DeviceID(), 0u);
    EXPECT_EQ(out->ProductName(), "");
    EXPECT_EQ(out->Technology(), opt_None);
    EXPECT_FALSE(out->FullResetOnClose());
    EXPECT_TRUE(out->SupportedFeatures().Empty());
    EXPECT_EQ(out->MIDIHandle(), 0);
    EXPECT_NE(out->Window(), nullptr);
    // The control block does not exist before the first Open; construction makes only the window.
    EXPECT_EQ(out->CtlInfo(), nullptr);
    EXPECT_EQ(out->Ring(), nullptr);
    EXPECT_EQ(deviceChanges, 0);

    // The forced result of this function is a device count, not an error code. DeviceCount asks
    // again and also refreshes the stored number, which therefore drops from 5 to 2.
    fake.Fail("midiOutGetNumDevs", 2);
    EXPECT_EQ(out->DeviceCount(), 2u);
    EXPECT_EQ(out->NumDevs(), 2);
}

TEST_F(MidiOutTest, DeviceIdCopiesEveryCapabilityAndTellsOnDeviceChanged) {
    out->SetDeviceID(1);
    EXPECT_EQ(out->DeviceID(), 1u);
    EXPECT_EQ(out->ProductName(), "Beta Synth");
    EXPECT_EQ(out->MID(), 11);
    EXPECT_EQ(out->PID(), 21);
    EXPECT_EQ(out->DriverVersion(), 0x0104u);
    EXPECT_EQ(out->Technology(), opt_Synth);
    EXPECT_EQ(out->Voices(), 32);
    EXPECT_EQ(out->Notes(), 16);
    EXPECT_EQ(out->ChannelMask(), 0x00FF);
    EXPECT_EQ(out->Support(), 0x000Fu);
    EXPECT_EQ(deviceChanges, 1);

    // A technology no member names is kept as the device reports it.
    out->SetDeviceID(4);
    EXPECT_EQ(static_cast<int>(out->Technology()), MOD_WAVETABLE);

    // The mapper passes the range check even when the live count is 0.
    fake.Fail("midiOutGetNumDevs", 0);
    out->SetDeviceID(MIDI_MAPPER);
    EXPECT_EQ(out->DeviceID(), MIDI_MAPPER);
    EXPECT_EQ(out->ProductName(), "MIDI Mapper");
    EXPECT_EQ(out->Technology(), opt_Mapper);
    // One event per successful selection: device 1, device 4 and the mapper.
    EXPECT_EQ(deviceChanges, 3);
    EXPECT_EQ(out->Error(), 0u);
}

TEST_F(MidiOutTest, RefusedDeviceIdWritesChangeNothingTheyShouldNot) {
    out->SetDeviceID(2);
    deviceChanges = 0;
    fake.ClearCalls();
    // Compares the selection with device 2 after a refusal, including that no change event was
    // raised.
    auto unchanged = [&] {
        EXPECT_EQ(out->DeviceID(), 2u);
        EXPECT_EQ(out->ProductName(), "FM Chip");
        EXPECT_EQ(out->MID(), 12);
        EXPECT_EQ(out->Technology(), opt_FMSynth);
        EXPECT_EQ(out->Support(), MIDICAPS_VOLUME);
        EXPECT_EQ(deviceChanges, 0);
    };

    // Five devices have the numbers 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(RaisedText([&] { out->SetDeviceID(5); }), "Invalid device ID");
    unchanged();
    // The range check comes before the capability query, so a refused number costs one call and
    // leaves the stored capabilities untouched.
    EXPECT_EQ(Log(), std::vector<std::string>{"midiOutGetNumDevs"});

    // The range check asks for the live count, not the one taken at construction.
    fake.Fail("midiOutGetNumDevs", 1);
    EXPECT_EQ(RaisedText([&] { out->SetDeviceID(1); }), "Invalid device ID");
    unchanged();

    // A refused capability query keeps the number but not the capabilities.
    fake.Fail("midiOutGetDevCapsW", MMSYSERR_NODRIVER);
    EXPECT_EQ(RaisedText([&] { out->SetDeviceID(3); }), Text(MMSYSERR_NODRIVER));
    // The number is stored before the query and the event follows only after it succeeds. A
    // refusal in between leaves number 3 beside the name of device 2, with no event.
    EXPECT_EQ(out->DeviceID(), 3u);
    EXPECT_EQ(out->ProductName(), "FM Chip");
    EXPECT_EQ(out->Error(), MMSYSERR_NODRIVER);
    EXPECT_EQ(deviceChanges, 0);

    out->SetDeviceID(0);
    ASSERT_TRUE(out->Open());
    // An open device locks all three ways of selecting, and each one raises its own text. The
    // selection still reads device 0 afterwards.
    EXPECT_EQ(RaisedText([&] { out->SetDeviceID(1); }), "Change to DeviceID while device was open");
    EXPECT_EQ(RaisedText([&] { out->SetProductName("Beta Synth"); }),
              "Change to ProductName while device was open");
    EXPECT_EQ(RaisedText([&] { out->SetTechnology(opt_Synth); }),
              "Change to Product Technology while device was open");
    EXPECT_EQ(out->DeviceID(), 0u);
    EXPECT_EQ(out->ProductName(), "Alpha Out");
}

// One search by product name. A null raised text means the search must succeed and select the
// given device; otherwise device is not looked at.
struct NameCase {
    const char* name;
    DWORD device;        // when selected
    const char* raised;  // otherwise
};
// GoogleTest finds this overload by argument lookup and prints the parameter with it instead of
// dumping its bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class MidiOutProductName : public MidiOutTest, public ::testing::WithParamInterface<NameCase> {};

// Checks both the outcome and the exact order of the capability queries. The cases "beta synth"
// and "Beta" must fail although "Beta Synth" is present, which pins the comparison to exact case
// and full length.
TEST_P(MidiOutProductName, MapperFirstThenEachDeviceWholeNameExactCase) {
    const NameCase& c = GetParam();
    if (c.raised) {
        EXPECT_EQ(RaisedText([&] { out->SetProductName(c.name); }), c.raised);
        EXPECT_EQ(out->ProductName(), "");
        EXPECT_EQ(deviceChanges, 0);
        // Every device was asked, the mapper first.
        EXPECT_EQ(Args("midiOutGetDevCapsW"), (std::vector<DWORD_PTR>{MIDI_MAPPER, 0, 1, 2, 3, 4}));
        return;
    }
    out->SetProductName(c.name);
    EXPECT_EQ(out->DeviceID(), c.device);
    EXPECT_EQ(out->ProductName(), c.name);
    EXPECT_EQ(deviceChanges, 1);
    std::vector<DWORD_PTR> asked{MIDI_MAPPER};
    // For device 1 the expected list becomes mapper, 0, 1 and then 1 again; for the mapper it is
    // the mapper twice. The test for MIDI_MAPPER is needed because that value is the largest
    // DWORD, so d <= c.device alone would hold for every d and the loop would not end.
    for (DWORD d = 0; c.device != MIDI_MAPPER && d <= c.device; ++d) asked.push_back(d);
    asked.push_back(c.device);  // the DeviceID write's own query
    EXPECT_EQ(Args("midiOutGetDevCapsW"), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Names, MidiOutProductName,
    ::testing::Values(NameCase{"MIDI Mapper", MIDI_MAPPER, nullptr},
                      NameCase{"Beta Synth", 1, nullptr}, NameCase{"Wave Table", 4, nullptr},
                      NameCase{"beta synth", 0, "MIDI output Device beta synth not installed"},
                      NameCase{"Beta", 0, "MIDI output Device Beta not installed"},
                      // Already the stored name (empty), so the search ends past the last
                      // device and the number write refuses it.
                      NameCase{"", 0, "Invalid device ID"}));

TEST_F(MidiOutTest, ProductNameIsIgnoredWhileLoadingAndARefusedQueryRaises) {
    out->SetLoading(true);
    out->SetProductName("Beta Synth");
    EXPECT_EQ(out->ProductName(), "");
    EXPECT_EQ(out->DeviceID(), 0u);
    // While loading, the write is dropped before the driver is asked anything, so neither the name
    // nor the number changes.
    EXPECT_TRUE(fake.Calls().empty());
    out->SetLoading(false);

    // The search asks the mapper first, so this refusal hits the very first query. The component
    // raises the driver's text at once instead of skipping to the next device.
    fake.Fail("midiOutGetDevCapsW", MMSYSERR_NOMEM);
    EXPECT_EQ(RaisedText([&] { out->SetProductName("Beta Synth"); }), Text(MMSYSERR_NOMEM));
    EXPECT_EQ(out->Error(), MMSYSERR_NOMEM);
    EXPECT_EQ(out->ProductName(), "");
}

// One search by technology. As with the name cases, a null raised text means success and device is
// the expected selection.
struct TechnologyCase {
    OutPortTech technology;
    DWORD device;
    const char* raised;
};
// The cast prints a number; a one-byte enum could otherwise come out as a character.
void PrintTo(const TechnologyCase& c, std::ostream* os) { *os << int(c.technology); }

class MidiOutTechnology : public MidiOutTest,
                          public ::testing::WithParamInterface<TechnologyCase> {};

TEST_P(MidiOutTechnology, FirstMatchInSearchOrderOrTheTechnologysName) {
    const TechnologyCase& c = GetParam();
    if (c.raised) {
        EXPECT_EQ(RaisedText([&] { out->SetTechnology(c.technology); }), c.raised);
        EXPECT_EQ(out->Technology(), opt_None);
        EXPECT_EQ(deviceChanges, 0);
        return;
    }
    out->SetTechnology(c.technology);
    EXPECT_EQ(out->DeviceID(), c.device);
    EXPECT_EQ(out->Technology(), c.technology);
    EXPECT_EQ(deviceChanges, 1);
}

// When nothing matches, the error uses the technology's name if the component has one, as for
// opt_SQSynth, and its number if not, as with the 7 for MOD_SWSYNTH.
INSTANTIATE_TEST_SUITE_P(
    Technologies, MidiOutTechnology,
    ::testing::Values(
        TechnologyCase{opt_Mapper, MIDI_MAPPER, nullptr},
        TechnologyCase{opt_MidiPort, 0, nullptr},  // devices 0 and 3 both are ports
        TechnologyCase{opt_Synth, 1, nullptr}, TechnologyCase{opt_FMSynth, 2, nullptr},
        TechnologyCase{static_cast<OutPortTech>(MOD_WAVETABLE), 4, nullptr},
        TechnologyCase{opt_SQSynth, 0, "MIDI output technology Square Wave Synth not installed"},
        // A new component already holds opt_None: past the last device, refused by number.
        TechnologyCase{opt_None, 0, "Invalid device ID"},
        TechnologyCase{static_cast<OutPortTech>(MOD_SWSYNTH), 0,
                       "MIDI output technology 7 not installed"}));

TEST_F(MidiOutTest, TechnologySearchAsksTheMapperFirst) {
    out->SetTechnology(opt_FMSynth);
    // The search stops at the first match, device 2, so device 3 and later are not asked. The
    // second 2 is the query made by the DeviceID write that follows the search.
    EXPECT_EQ(Args("midiOutGetDevCapsW"), (std::vector<DWORD_PTR>{MIDI_MAPPER, 0, 1, 2, 2}));
    // The component now holds opt_FMSynth, so opt_None no longer equals the stored value as it
    // does on a new component. The search runs through the devices and fails by name, and the
    // earlier selection survives.
    EXPECT_EQ(RaisedText([&] { out->SetTechnology(opt_None); }),
              "MIDI output technology None not installed");
    EXPECT_EQ(out->DeviceID(), 2u);
}

// ---- open, close, change

TEST_F(MidiOutTest, OpenHandsTheDriverTheControlBlockAndReusesIt) {
    out->SetDeviceID(2);
    fake.ClearCalls();
    ASSERT_TRUE(out->Open());
    EXPECT_EQ(out->State(), mosOpen);
    EXPECT_NE(out->MIDIHandle(), 0);
    EXPECT_EQ(Args("midiOutOpen"), std::vector<DWORD_PTR>{2});
    // Kept for comparison with the pointer after a close and a second open, to show that the same
    // block is used again rather than a new one.
    const PMidiCtlInfo info = out->CtlInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->hWindow, out->Window());
    // The output side opens without a ring buffer, and all three input filter flags start cleared.
    EXPECT_EQ(info->PBuffer, nullptr);
    EXPECT_FALSE(info->SysexOnly.load() || info->FilterMTC.load() || info->FilterAS.load());
    EXPECT_EQ(Blocks(), 1);

    // Already open: nothing happens and the device stays as it is.
    const LONG_PTR handle = out->MIDIHandle();
    // A second Open returns true without calling the driver, so callers may open without asking
    // for the state first. The handle must stay the same.
    EXPECT_TRUE(out->Open());
    EXPECT_EQ(Args("midiOutOpen").size(), 1u);
    EXPECT_EQ(out->MIDIHandle(), handle);

    EXPECT_TRUE(out->Close());
    EXPECT_EQ(out->CtlInfo(), info);  // kept across close
    ASSERT_TRUE(out->Open());
    EXPECT_EQ(out->CtlInfo(), info);
    EXPECT_EQ(Blocks(), 1);
}

TEST_F(MidiOutTest, RefusedOpenReturnsFalseAndReleasesTheControlBlock) {
    // Once on a first open, once when the block was kept from an earlier session.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A failure set without a count hits only the next call of that function, which is why the
        // plain Open at the end of this loop body succeeds.
        fake.Fail("midiOutOpen", MMSYSERR_ALLOCATED);
        bool opened = true;
        // A refused open is reported by the result and by Error(), not by an exception; a refused
        // close does raise.
        EXPECT_NO_THROW(opened = out->Open());
        EXPECT_FALSE(opened);
        EXPECT_EQ(out->State(), mosClosed);
        EXPECT_EQ(out->MIDIHandle(), 0);
        EXPECT_EQ(out->CtlInfo(), nullptr);
        EXPECT_EQ(out->Error(), MMSYSERR_ALLOCATED);
        EXPECT_EQ(Blocks(), 0);
        // This open and close leaves a control block behind on purpose. In the second round the
        // refusal must release that kept block too, which the zero count above proves.
        ASSERT_TRUE(out->Open());
        ASSERT_TRUE(out->Close());
    }

    // No control block to be had: no driver call at all.
    out.reset();
    // The old component could open without allocating because it keeps its control block across a
    // close. Only a new one has to ask for memory and can be refused it.
    out = std::make_unique<OutputProbe>(nullptr);
    fake.ClearCalls();
    // With a limit of 0 the next allocation already fails. TearDown lifts the limit again.
    GlobalMemorySetAllocLimit(0);
    EXPECT_FALSE(out->Open());
    EXPECT_EQ(out->CtlInfo(), nullptr);
    EXPECT_EQ(out->State(), mosClosed);
    EXPECT_TRUE(Args("midiOutOpen").empty());
}

struct CloseCase {
    const char* label;
    bool fullReset;
    const char* refusedCall;  // nullptr: nothing refused
    // Driver calls expected in order, ending with the refused one if there is one.
    std::vector<std::string> calls;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.label; }

class MidiOutClose : public MidiOutTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MidiOutClose, ResetsOnlyWhenAskedAndARefusalKeepsTheDeviceOpen) {
    const CloseCase& c = GetParam();
    OpenOn(0);
    out->SetFullResetOnClose(c.fullReset);
    const LONG_PTR handle = out->MIDIHandle();
    if (!c.refusedCall) {
        EXPECT_TRUE(out->Close());
        EXPECT_EQ(Log(), c.calls);
        EXPECT_EQ(out->State(), mosClosed);
        EXPECT_EQ(out->MIDIHandle(), 0);
        return;
    }
    fake.Fail(c.refusedCall, MMSYSERR_ERROR);
    EXPECT_EQ(RaisedText([&] { out->Close(); }), Text(MMSYSERR_ERROR));
    // The steps stop at the refusal: when the reset is refused, midiOutClose is not called at all,
    // so the log holds only midiOutReset.
    EXPECT_EQ(Log(), c.calls);
    EXPECT_EQ(out->Error(), MMSYSERR_ERROR);
    EXPECT_EQ(out->State(), mosOpen);
    // State and handle are given up only after the driver has accepted the close. Clearing them
    // earlier would leave a device open with no way to close it.
    EXPECT_EQ(out->MIDIHandle(), handle);
    EXPECT_TRUE(out->Close());  // and it can be tried again
    EXPECT_EQ(out->State(), mosClosed);
}

// The last argument turns each label into part of the test's name, so labels have to be unique and
// made of characters GoogleTest accepts in names.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiOutClose,
    ::testing::Values(CloseCase{"Plain", false, nullptr, {"midiOutClose"}},
                      CloseCase{"FullReset", true, nullptr, {"midiOutReset", "midiOutClose"}},
                      CloseCase{"RefusedReset", true, "midiOutReset", {"midiOutReset"}},
                      CloseCase{"RefusedClose", false, "midiOutClose", {"midiOutClose"}},
                      CloseCase{"RefusedCloseAfterReset",
                                true,
                                "midiOutClose",
                                {"midiOutReset", "midiOutClose"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MidiOutTest, CloseOnAClosedComponentCallsNoDriver) {
    // Nothing to close is answered with false and is not treated as an error.
    EXPECT_FALSE(out->Close());
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(out->State(), mosClosed);
}

// The result tells whether the device ended up open, not whether the selection changed. It is
// false both when no open was asked for and when the open was refused, although DeviceID has
// already moved to 1 and to 3.
TEST_F(MidiOutTest, ChangeDeviceClosesSelectsAndOpensOnlyWhenAsked) {
    OpenOn(0);
    EXPECT_FALSE(out->ChangeDevice(1, false));  // changed all the same
    EXPECT_EQ(out->State(), mosClosed);
    EXPECT_EQ(out->DeviceID(), 1u);

    EXPECT_TRUE(out->ChangeDevice(2, true));
    EXPECT_EQ(out->State(), mosOpen);
    EXPECT_EQ(out->DeviceID(), 2u);
    EXPECT_EQ(Args("midiOutOpen"), std::vector<DWORD_PTR>{2});

    fake.Fail("midiOutOpen", MMSYSERR_ALLOCATED);
    EXPECT_FALSE(out->ChangeDevice(3, true));
    EXPECT_EQ(out->DeviceID(), 3u);
    EXPECT_EQ(out->State(), mosClosed);

    ASSERT_TRUE(out->Open());
    fake.Fail("midiOutClose", MMSYSERR_ERROR);
    // The close comes first, so its refusal raises before the new number is written: device 3
    // stays selected and open.
    EXPECT_EQ(RaisedText([&] { out->ChangeDevice(0, true); }), Text(MMSYSERR_ERROR));
    EXPECT_EQ(out->DeviceID(), 3u);
    EXPECT_EQ(out->State(), mosOpen);
}

// ---- short messages

struct PackCase {
    const char* label;
    std::function<void(TMidiOutput&)> send;
    // Expected message as the driver receives it: status in the lowest byte, first data byte above
    // it, second data byte above that.
    DWORD packed;
};
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.label; }

class MidiOutPacking : public MidiOutTest, public ::testing::WithParamInterface<PackCase> {};

// Traces one call through to the value given to midiOutShortMsg. NoteOn(17, 60, 100) keeps the low
// four bits of the channel, 17 & 15 = 1, giving status 0x91; with 60 = 0x3C and 100 = 0x64 the
// value is 0x00643C91.
TEST_P(MidiOutPacking, SendsOnePackedValueWithTheChannelCutToFourBits) {
    OpenOn(0);
    GetParam().send(*out);
    EXPECT_EQ(fake.ShortMessages(0), std::vector<DWORD>{GetParam().packed});
    EXPECT_EQ(out->Error(), 0u);
}

// The channel methods cut the channel, so 0xFF becomes 15 and gives status 0xDF. PutShort does not
// cut its data bytes: 0xFF and 0x80 arrive as they are in 0x0080FF90.
INSTANTIATE_TEST_SUITE_P(
    Methods, MidiOutPacking,
    ::testing::Values(
        PackCase{"NoteOnChannel17", [](TMidiOutput& o) { o.NoteOn(17, 60, 100); }, 0x00643C91},
        PackCase{"ProgramChange", [](TMidiOutput& o) { o.ProgramChange(0, 5); }, 0x000005C0},
        PackCase{"PutShortUnmasked", [](TMidiOutput& o) { o.PutShort(0x90, 0xFF, 0x80); },
                 0x0080FF90},
        PackCase{"PutShort", [](TMidiOutput& o) { o.PutShort(0x90, 60, 100); }, 0x00643C90},
        PackCase{"NoteOff", [](TMidiOutput& o) { o.NoteOff(2, 60, 0); }, 0x00003C82},
        PackCase{"NoteAftertouch", [](TMidiOutput& o) { o.NoteAftertouch(15, 61, 33); },
                 0x00213DAF},
        PackCase{"ControllerChange", [](TMidiOutput& o) { o.ControllerChange(0x13, 7, 127); },
                 0x007F07B3},
        PackCase{"ChangeInstrument", [](TMidiOutput& o) { o.ChangeInstrument(4, gmiGunshot); },
                 0x00007FC4},
        PackCase{"ChannelAftertouch", [](TMidiOutput& o) { o.ChannelAftertouch(0xFF, 0x40); },
                 0x000040DF},
        PackCase{"ShortEventIgnoresTime",
                 [](TMidiOutput& o) {
                     TMyMidiEvent e;
                     e.MidiMessage = 0x80;
                     e.Data1 = 1;
                     e.Data2 = 2;
                     e.Time = 99;
                     o.PutMidiEvent(e);
                 },
                 0x00020180}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(MidiOutTest, SendingWhileClosedRaisesEachOperationsText) {
    const Bytes sysex{0xF0, 0x01, 0xF7};
    TMyMidiEvent event;
    // The zero-length PutLong is listed because it raises too: the check for an open device comes
    // before the one for an empty block. PutMidiEvent makes its own check and so has a text of its
    // own.
    struct {
        std::function<void()> send;
        const char* text;
    } cases[] = {
        {[&] { out->PutShort(0x90, 1, 2); }, "(Short Msg) Device not opened."},
        {[&] { out->NoteOn(0, 1, 2); }, "(Short Msg) Device not opened."},
        {[&] { out->ChangeInstrument(0, gmiViolin); }, "(Short Msg) Device not opened."},
        {[&] { out->PutLong(sysex.data(), 3); }, "(Long Msg) Device not opened."},
        {[&] { out->PutLong(sysex.data(), 0); }, "(Long Msg) Device not opened."},
        {[&] { out->PutMidiEvent(event); }, "MIDI Output device not open"},
    };
    for (auto& c : cases) EXPECT_EQ(RaisedText(c.send), c.text);
    EXPECT_TRUE(fake.Calls().empty());
}

TEST_F(MidiOutTest, RefusedShortMessageRaisesTheShortMessageText) {
    OpenOn(0);
    fake.Fail("midiOutShortMsg", MIDIERR_NOTREADY);
    EXPECT_EQ(RaisedText([&] { out->NoteOn(0, 60, 1); }),
              "(Short Msg) The hardware is busy with other data.");
    EXPECT_EQ(out->Error(), MIDIERR_NOTREADY);
    // The next accepted message sets Error() back to 0, so it tells about the latest send and not
    // about an earlier refusal.
    out->NoteOn(0, 60, 1);
    EXPECT_EQ(out->Error(), 0u);
    ProcessMessages();
    EXPECT_EQ(Events(), 0);  // short messages never raise OnMidiOutput
}

// ---- system-exclusive blocks

TEST_F(MidiOutTest, PutLongSendsItsOwnCopyAndFreesItBeforeTheEvent) {
    OpenOn(1);
    // Keeps the block with the driver after the send; otherwise the header could be given back
    // before the checks below read it.
    fake.HoldOutputDone(true);
    Bytes caller{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes sent = caller;
    out->PutLong(caller.data(), static_cast<std::uint16_t>(caller.size()));
    std::fill(caller.begin(), caller.end(), 0);  // the caller's buffer is free at once

    EXPECT_EQ(Log(), (std::vector<std::string>{"midiOutPrepareHeader", "midiOutLongMsg"}));
    const auto header = reinterpret_cast<PMidiHdr>(Args("midiOutLongMsg").at(0));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Args("midiOutPrepareHeader").at(0), reinterpret_cast<DWORD_PTR>(header));
    ASSERT_NE(header->lpData, reinterpret_cast<char*>(caller.data()));
    EXPECT_EQ(Bytes(header->lpData, header->lpData + header->dwBufferLength), sent);
    // dwUser leads from the platform's header back to the object that owns it. The two must point
    // at each other for the owner to be found from a header alone.
    const auto* owner = reinterpret_cast<TMyMidiHdr*>(header->dwUser);
    EXPECT_EQ(owner->hdrPointer, header);
    EXPECT_EQ(fake.LongMessages(1), std::vector<Bytes>{sent});
    EXPECT_EQ(Blocks(), 3);  // control block, header, data

    fake.HoldOutputDone(false);
    Settle();
    // Three blocks were alive before the notice. The count of 1 seen inside the event is the
    // control block, so header and data had gone by then.
    EXPECT_EQ(blocksAtEvent, std::vector<int>{1});  // released before the event
    // Only the address is compared here. The header's memory has been released and must not be
    // read any more.
    EXPECT_EQ(Args("midiOutUnprepareHeader"), std::vector<DWORD_PTR>{DWORD_PTR(header)});
    EXPECT_EQ(out->BlocksHeld(), 0u);
}

TEST_F(MidiOutTest, OneEventPerBlockEachAfterItsBlockWasFreed) {
    OpenOn(0);
    const Bytes a{0xF0, 0x01, 0xF7}, b{0xF0, 0x02, 0x03, 0xF7}, c{0xF0, 0xF7};
    out->PutLong(a.data(), 3);
    out->NoteOn(0, 60, 100);
    out->PutLong(b.data(), 4);
    out->PutLong(c.data(), 2);
    Settle();
    // Three long messages and the control block make 1 + 3 * 2 = 7 blocks. Nothing is released
    // until Settle dispatches the notices, and then each event sees two fewer: 5, 3, 1. The note
    // in between allocates nothing.
    EXPECT_EQ(blocksAtEvent, (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(fake.LongMessages(0), (std::vector<Bytes>{a, b, c}));
    EXPECT_EQ(fake.ShortMessages(0), std::vector<DWORD>{0x00643C90});
}

TEST_F(MidiOutTest, RefusedBlockStepsRaiseTheirTextsAndFreeTheBlock) {
    // Each row names the refused call, its code, the expected text and the calls up to the end of
    // the cleanup. A refused prepare needs no unprepare; a refused send does, because its header
    // was already prepared. MIDIERR_STILLPLAYING has no long-message wording, so the driver's text
    // appears.
    struct {
        const char* call;
        MMRESULT code;
        std::string text;
        std::vector<std::string> log;
    } cases[] = {
        {"midiOutPrepareHeader",
         MMSYSERR_NOMEM,
         "(Prep Header) The system is unable to allocate or lock memory.",
         {"midiOutPrepareHeader"}},
        {"midiOutLongMsg",
         MIDIERR_NOTREADY,
         "(Long Msg) The hardware is busy with other data.",
         {"midiOutPrepareHeader", "midiOutLongMsg", "midiOutUnprepareHeader"}},
        {"midiOutLongMsg",
         MIDIERR_STILLPLAYING,
         Text(MIDIERR_STILLPLAYING),
         {"midiOutPrepareHeader", "midiOutLongMsg", "midiOutUnprepareHeader"}},
    };
    OpenOn(0);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    for (auto& c : cases) {
        fake.ClearCalls();
        fake.Fail(c.call, c.code);
        EXPECT_EQ(RaisedText([&] { out->PutLong(sysex.data(), 3); }), c.text) << c.call;
        EXPECT_EQ(Log(), c.log) << c.call;
        EXPECT_EQ(out->Error(), c.code) << c.call;
        // Only the control block remains: header and data are released before the exception
        // reaches the caller.
        EXPECT_EQ(Blocks(), 1) << c.call;
    }
    Settle();
    // A block the driver did not accept gets no completion notice, so a failed send must not be
    // counted on to raise OnMidiOutput.
    EXPECT_EQ(Events(), 0);
    EXPECT_TRUE(fake.LongMessages(0).empty());

    // Memory for the block itself refused: the header block is had, the data block is not.
    GlobalMemorySetAllocLimit(1);
    EXPECT_EQ(RaisedText([&] { out->PutLong(sysex.data(), 3); }),
              "(Prep Header) The system is unable to allocate or lock memory.");
    EXPECT_EQ(Blocks(), 1);
}

// Covers three forms of emptiness: a pointer with length 0, an event with no buffer, and an event
// with a buffer but length 0. None may reach the driver, allocate a block or raise an event.
TEST_F(MidiOutTest, EmptySystemExclusiveSendsNothing) {
    OpenOn(0);
    const Bytes bytes{0xF0};
    out->PutLong(bytes.data(), 0);

    TMyMidiEvent noBytes;  // as the input makes it from a buffer that came back empty
    noBytes.MidiMessage = 0xF0;
    out->PutMidiEvent(noBytes);

    TMyMidiEvent zeroLength;
    zeroLength.MidiMessage = 0xF0;
    zeroLength.Sysex = std::make_unique<std::uint8_t[]>(1);
    out->PutMidiEvent(zeroLength);

    Settle();
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(Events(), 0);
    EXPECT_EQ(Blocks(), 1);
}

TEST_F(MidiOutTest, SysexEventGoesAsABlockAndStaysTheCallers) {
    OpenOn(0);
    TMyMidiEvent event;
    event.MidiMessage = 0xF0;
    event.SysexLength = 4;
    event.Sysex = std::make_unique<std::uint8_t[]>(4);
    const Bytes bytes{0xF0, 0x43, 0x10, 0xF7};
    std::memcpy(event.Sysex.get(), bytes.data(), 4);
    // The status 0xF0 sends the event down the block path. The bytes come from Sysex alone, so
    // MidiMessage is not sent as a short message as well.
    out->PutMidiEvent(event);
    Settle();
    EXPECT_EQ(fake.LongMessages(0), std::vector<Bytes>{bytes});
    EXPECT_TRUE(fake.ShortMessages(0).empty());
    // The event keeps its buffer and contents after the block was played, since the component sent
    // a copy.
    EXPECT_EQ(Bytes(event.Sysex.get(), event.Sysex.get() + 4), bytes);
    EXPECT_EQ(Events(), 1);
}

TEST_F(MidiOutTest, CompletionNoticesFreeOnlyBlocksTheDriverHasGivenBack) {
    OpenOn(0);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    const HWND window = out->Window();
    fake.HoldOutputDone(true);
    out->PutLong(sysex.data(), 3);
    // Held as a plain number because it is used again below, after the header has been freed.
    const auto header = static_cast<LPARAM>(Args("midiOutLongMsg").at(0));

    // A notice for a block the driver still plays, a stray address, another message.
    EXPECT_EQ(SendMessageW(window, kNoticeOutputDone, 0, header), 0);
    EXPECT_EQ(SendMessageW(window, kNoticeOutputDone, 0, 0x1234), 0);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), 0);
    EXPECT_EQ(SendMessageW(window, kNoticeInput, 0, header), 0);
    EXPECT_EQ(Events(), 0);
    EXPECT_EQ(out->BlocksHeld(), 1u);
    EXPECT_EQ(Blocks(), 3);

    fake.HoldOutputDone(false);
    Settle();
    EXPECT_EQ(Events(), 1);
    // The same notice again finds nothing to free.
    EXPECT_EQ(SendMessageW(window, kNoticeOutputDone, 0, header), 0);
    EXPECT_EQ(Events(), 1);
    EXPECT_EQ(Blocks(), 1);
}

TEST_F(MidiOutTest, BlocksReturnedByAFullResetArriveAfterTheClose) {
    OpenOn(0);
    out->SetFullResetOnClose(true);
    fake.HoldOutputDone(true);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    out->PutLong(sysex.data(), 3);
    out->PutLong(sysex.data(), 3);
    // The reset makes the driver hand both blocks back, but their notices just wait in the queue.
    // That is why no event has been raised when Close returns.
    EXPECT_TRUE(out->Close());
    EXPECT_EQ(Events(), 0);
    ProcessMessages();
    // The window outlives the close, so late notices still free their blocks: from 5 alive to 3,
    // then 1, the control block kept for the next open.
    EXPECT_EQ(blocksAtEvent, (std::vector<int>{3, 1}));
    EXPECT_EQ(out->BlocksHeld(), 0u);
}

TEST_F(MidiOutTest, CloseWithoutResetIsRefusedWhileTheDriverHoldsBlocks) {
    OpenOn(0);
    fake.HoldOutputDone(true);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    out->PutLong(sysex.data(), 3);
    // The driver refuses to close while it has a block, and without FullResetOnClose nothing takes
    // the block back first. The device stays open and closes normally once the block has been
    // returned and its notice dispatched.
    EXPECT_EQ(RaisedText([&] { out->Close(); }), Text(MIDIERR_STILLPLAYING));
    EXPECT_EQ(out->State(), mosOpen);
    fake.HoldOutputDone(false);
    Settle();
    EXPECT_TRUE(out->Close());
    EXPECT_EQ(Events(), 1);
}

// ---- destruction

TEST_F(MidiOutTest, DestroyTakesBackHeldAndQueuedBlocksAndFreesEverything) {
    OpenOn(0);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    out->PutLong(sysex.data(), 3);  // done, its notice still queued
    // Waits without dispatching, so the first block is finished but still tracked by the
    // component. The second one below stays with the driver, and destruction has to deal with both
    // kinds.
    fake.WaitIdle();
    fake.HoldOutputDone(true);
    out->PutLong(sysex.data(), 3);  // still the driver's
    EXPECT_EQ(fake.PendingOutputHeaders(0), 1u);
    fake.ClearCalls();

    out.reset();
    // The order matters: the reset gets the held block back, only then can both headers be
    // unprepared, and the close comes last while the handle is still valid.
    EXPECT_EQ(Log(), (std::vector<std::string>{"midiOutReset", "midiOutUnprepareHeader",
                                               "midiOutUnprepareHeader", "midiOutClose"}));
    EXPECT_EQ(Blocks(), 0);
    ProcessMessages();  // the notices find no window
    EXPECT_EQ(Events(), 0);
}

TEST_F(MidiOutTest, DestroyAfterACloseFreesBlocksWhoseNoticesAreQueued) {
    OpenOn(0);
    out->SetFullResetOnClose(true);
    fake.HoldOutputDone(true);
    const Bytes sysex{0xF0, 0x01, 0xF7};
    out->PutLong(sysex.data(), 3);
    ASSERT_TRUE(out->Close());
    fake.ClearCalls();
    out.reset();
    // The device was closed before, so the remaining block is freed from the component's own list
    // without a reset, an unprepare or a second close.
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(Blocks(), 0);
    ProcessMessages();
    EXPECT_EQ(Events(), 0);
}

// A device that will not close may still call back: the control block stays, and so does
// every block unless a reset gave it back. The test frees them once the device is gone.
TEST_F(MidiOutTest, DestroyKeepsWhatADeviceThatWillNotCloseMayStillUse) {
    struct {
        const char* label;
        bool resetRefused;
        // With a working reset the block comes back and is freed, leaving 1; with a refused reset
        // the driver still has it, leaving 1 + 2 = 3.
        int leaked;  // control block, plus header and data of the held block
    } cases[] = {{"reset works", false, 1}, {"reset refused", true, 3}};
    const Bytes sysex{0xF0, 0x01, 0xF7};
    for (auto& c : cases) {
        out = std::make_unique<OutputProbe>(nullptr);
        OpenOn(0);
        fake.HoldOutputDone(true);
        out->PutLong(sysex.data(), 3);
        // Handle, block owner and control block are noted while the component exists, because the
        // test has to finish the cleanup itself after the component is gone.
        const auto handle = reinterpret_cast<HMIDIOUT>(out->MIDIHandle());
        const auto header = reinterpret_cast<PMidiHdr>(Args("midiOutLongMsg").at(0));
        const auto* owner = reinterpret_cast<TMyMidiHdr*>(header->dwUser);
        const PMidiCtlInfo info = out->CtlInfo();
        // The count of -1 keeps the call failing until ClearFailures, so a repeated attempt during
        // destruction is refused as well.
        fake.Fail("midiOutClose", MMSYSERR_ERROR, -1);
        if (c.resetRefused) fake.Fail("midiOutReset", MMSYSERR_ERROR, -1);

        EXPECT_NO_THROW(out.reset()) << c.label;
        EXPECT_EQ(Blocks(), c.leaked) << c.label;

        fake.ClearFailures();
        fake.HoldOutputDone(false);
        // Reset and close must precede the two releases below: until the device is closed it may
        // still touch the held header and the control block.
        EXPECT_EQ(mm::midiOutReset(handle), MMSYSERR_NOERROR);
        EXPECT_EQ(mm::midiOutClose(handle), MMSYSERR_NOERROR);
        // Only in the refused case does the block still exist. After a working reset the component
        // has freed it, and deleting it here would free it twice.
        if (c.resetRefused) delete owner;
        MidiCtlInfoDestroy(info);
        ProcessMessages();
        EXPECT_EQ(Blocks(), 0) << c.label;
    }
}

// Thousands of blocks while the driver's thread hands them back, then destruction with some
// still held by the driver: every block is freed exactly once.
TEST_F(MidiOutTest, ManyBlocksThenDestroyWithSomePendingLeaksNothing) {
    const int total = kUnderThreadSanitizer ? 2000 : 10000;
    OpenOn(0);
    Bytes block(600);
    for (int i = 0; i < total; ++i) {
        // Lengths run from 2 to 600 and start over, so the largest fills the buffer exactly: i =
        // 598 gives 600, i = 599 gives 2 again.
        const auto length = static_cast<std::uint16_t>(2 + i % 599);
        block[0] = 0xF0;
        // The mask keeps the inner bytes below 0x80, so neither 0xF0 nor 0xF7 can turn up inside a
        // block.
        for (int k = 1; k < length - 1; ++k) block[k] = static_cast<std::uint8_t>((i + k) & 0x7F);
        block[length - 1] = 0xF7;
        out->PutLong(block.data(), length);
        // Dispatching after every 64th block mixes releases with new sends, so blocks leave the
        // component's list while others are being added.
        if (i % 64 == 0) ProcessMessages();
    }
    Settle();
    EXPECT_EQ(Events(), total);
    EXPECT_EQ(out->BlocksHeld(), 0u);
    EXPECT_EQ(Blocks(), 1);
    const auto sent = fake.LongMessages(0);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(total));
    // Checks a sample of the blocks. The step of 997 moves through different lengths: i = 997
    // gives 2 + 398 = 400.
    for (int i = 0; i < total; i += 997) {
        EXPECT_EQ(sent[i].size(), 2u + i % 599);
        EXPECT_EQ(sent[i].back(), 0xF7);
    }

    fake.HoldOutputDone(true);
    for (int i = 0; i < 100; ++i) out->PutLong(block.data(), 300);
    ASSERT_EQ(fake.PendingOutputHeaders(0), 100u);
    // All 100 blocks are with the driver at this point, so destruction has to take them back
    // before it can free them.
    out.reset();
    EXPECT_EQ(Blocks(), 0);
    EXPECT_EQ(fake.PendingOutputHeaders(0), 0u);
    fake.HoldOutputDone(false);
    Settle();
    // The total has not grown: blocks recovered during destruction are freed without raising
    // events.
    EXPECT_EQ(Events(), total);
}

// The same with the driver's thread handing blocks back while the destructor runs.
TEST_F(MidiOutTest, DestroyWhileTheDriverHandsBlocksBackLeaksNothing) {
    const int rounds = kUnderThreadSanitizer ? 20 : 100;
    const Bytes sysex{0xF0, 0x7D, 0x01, 0xF7};
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with a new component, which has none of the handlers set in SetUp, so
        // only the block count is checked here.
        out = std::make_unique<OutputProbe>(nullptr);
        // The remainders of 2, 3 and 4 vary the device, the full reset and the dispatching, so the
        // combinations repeat only every 12 rounds.
        OpenOn(round % 2);
        out->SetFullResetOnClose(round % 3 == 0);
        fake.HoldOutputDone(true);
        for (int i = 0; i < 20; ++i) out->PutLong(sysex.data(), 4);
        // Letting go right before the destructor gives the driver's thread 20 blocks to return
        // while the component is taking them back itself. A block freed by both sides, or by
        // neither, is what this looks for.
        fake.HoldOutputDone(false);
        if (round % 4 == 0) ProcessMessages();
        out.reset();
        ASSERT_EQ(Blocks(), 0) << "round " << round;
    }
    Settle();
}

// ---- volume, capabilities, caching, driver messages

struct VolumeCase {
    DWORD device;
    // The packed pair holds the left level in the low word and the right level in the high word.
    // For 0x1234 and 0x5678 a device with separate control gets 0x56781234, one without gets the
    // left level twice, 0x12341234.
    DWORD sentFor1234And5678;
    DWORD stored;
    std::uint16_t left, right;
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << "device " << c.device; }

class MidiOutVolume : public MidiOutTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(MidiOutVolume, RightFollowsLeftWithoutSeparateControl) {
    const VolumeCase& c = GetParam();
    out->SetDeviceID(c.device);  // closed: the device is addressed by its number
    fake.ClearCalls();
    out->SetVolume(0x1234, 0x5678);
    EXPECT_EQ(fake.Volume(c.device), c.sentFor1234And5678);
    // The one-argument form sets both sides to the same level, whatever the device supports.
    out->SetVolume(0x4321);
    EXPECT_EQ(fake.Volume(c.device), 0x43214321u);

    fake.SetVolume(c.device, c.stored);
    std::uint16_t left = 0, right = 0, mono = 0;
    // Reading follows the same rule. From a stored 0xABCD1234 device 1 reports 0x1234 and 0xABCD,
    // while device 2 reports 0x1234 for both, ignoring the high word.
    out->GetVolume(left, right);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
    out->GetVolume(mono);
    EXPECT_EQ(mono, c.left);
    EXPECT_EQ(out->GetVolume(), c.left);
    EXPECT_EQ(Args("midiOutGetVolume"), std::vector<DWORD_PTR>(3, c.device));

    fake.Fail("midiOutGetVolume", MMSYSERR_NOTSUPPORTED);
    // The value 7 shows whether a refused read writes to its outputs; the caller's variables must
    // be left as they were.
    left = right = 7;
    EXPECT_EQ(RaisedText([&] { out->GetVolume(left, right); }), Text(MMSYSERR_NOTSUPPORTED));
    EXPECT_EQ(left, 7);
    EXPECT_EQ(right, 7);
    EXPECT_EQ(out->Error(), MMSYSERR_NOTSUPPORTED);
    fake.Fail("midiOutSetVolume", MMSYSERR_NOTENABLED);
    EXPECT_EQ(RaisedText([&] { out->SetVolume(1, 2); }), Text(MMSYSERR_NOTENABLED));
    EXPECT_EQ(out->Error(), MMSYSERR_NOTENABLED);
}

INSTANTIATE_TEST_SUITE_P(Devices, MidiOutVolume,
                         ::testing::Values(VolumeCase{1, 0x56781234, 0xABCD1234, 0x1234, 0xABCD},
                                           VolumeCase{2, 0x12341234, 0xABCD1234, 0x1234, 0x1234}));

// Feature bits are read one by one: 1 is volume, 2 stereo volume, 4 caching and 8 streaming, so
// 0x0005 gives volume and caching. The last row shows that higher bits add no feature.
TEST(MidiOutFeatures, EachSupportBitGivesItsFeature) {
    struct {
        DWORD support;
        TFeatureSet features;
    } cases[] = {
        {0x0000, {}},
        {0x000F, {ftCaching, ftStreaming, ftVolume, ftStereoVolume}},
        {0x0005, {ftCaching, ftVolume}},
        {0x0002, {ftStereoVolume}},
        {0x0008, {ftStreaming}},
        {0xFFF0, {}},
    };
    for (auto& c : cases) {
        // Each case needs a device with its own support bits, so it builds a fake of its own. The
        // declaration order keeps the fake installed until the component has been destroyed.
        FakeMidiServices fake;
        fake.AddOutput({"Only", 1, 2, 0x100, MOD_MIDIPORT, 0, 0, 0xFFFF, c.support});
        ScopedMidiServices guard(fake);
        TMidiOutput out(nullptr);
        out.SetDeviceID(0);
        EXPECT_EQ(out.SupportedFeatures().Bits(), c.features.Bits()) << c.support;
        EXPECT_EQ(out.SupportsCaching(), c.features.Contains(ftCaching));
        EXPECT_EQ(out.SupportsStreaming(), c.features.Contains(ftStreaming));
        EXPECT_EQ(out.SupportsVolumeControl(), c.features.Contains(ftVolume));
        EXPECT_EQ(out.SupportsStereoVolumeControl(), c.features.Contains(ftStereoVolume));
    }
}

// Unlike the send methods, caching raises nothing: the result is true only for code 0, and Error()
// holds the reason. Device 1 has the caching bit and device 0 does not, which separates the two
// open cases.
TEST_F(MidiOutTest, CachingReportsThroughItsResultAndError) {
    TKeyPatchArray patches{};
    struct {
        const char* label;
        DWORD device;  // opened unless closed
        bool open;
        std::uint8_t operation;
        MMRESULT expected;
    } cases[] = {
        {"closed", 1, false, MIDI_CACHE_ALL, MMSYSERR_INVALHANDLE},
        {"caching device", 1, true, MIDI_CACHE_QUERY, MMSYSERR_NOERROR},
        {"no caching", 0, true, MIDI_CACHE_ALL, MMSYSERR_NOTSUPPORTED},
        {"bad operation", 1, true, 9, MMSYSERR_INVALFLAG},
    };
    for (auto& c : cases) {
        out->SetDeviceID(c.device);
        if (c.open) {
            ASSERT_TRUE(out->Open());
        }
        EXPECT_EQ(out->CachePatches(0, patches, c.operation), c.expected == 0) << c.label;
        EXPECT_EQ(out->Error(), c.expected) << c.label;
        EXPECT_EQ(out->CacheDrumPatches(0, patches, c.operation), c.expected == 0) << c.label;
        EXPECT_EQ(out->Error(), c.expected) << c.label;
        // The next row selects a device, which is allowed only while closed. After the row that
        // was not opened, this call merely returns false.
        out->Close();
    }
}

TEST_F(MidiOutTest, DriverMessageGoesToTheDeviceNumberAndLeavesErrorAlone) {
    OpenOn(2);
    fake.Fail("midiOutShortMsg", MIDIERR_NOTREADY);
    // Leaves MIDIERR_NOTREADY in Error(), a value the driver messages below would visibly
    // overwrite if they stored their results.
    EXPECT_ANY_THROW(out->PutShort(0x90, 1, 1));
    EXPECT_EQ(out->DriverMidiMessage(0x4000, 1, 2), MMSYSERR_NOTSUPPORTED);
    fake.Fail("midiOutMessage", MIDIERR_DONT_CONTINUE);
    EXPECT_EQ(out->DriverMidiMessage(0x4000, 1, 2), MIDIERR_DONT_CONTINUE);
    // Both calls carry the device number 2 although the device is open and has a handle.
    EXPECT_EQ(Args("midiOutMessage"), (std::vector<DWORD_PTR>{2, 2}));
    EXPECT_EQ(out->Error(), MIDIERR_NOTREADY);
}

// ---- error texts

TEST_F(MidiOutTest, ErrorTextsByContextThenTheDriversThenOutOfRange) {
    // Looks for a text in three stages: the context's own wording, then the driver's, then a fixed
    // sentence. Code 67 has its own text for short and long messages but not for ecPrepHeader,
    // where the driver's is used; 1000 is known to neither.
    struct {
        DWORD code;
        TMidiOutErrorContext context;
        std::string text;
    } cases[] = {
        {5, ecCaching, "(Caching) The specified device handle is invalid."},
        {7, ecCaching,
         "(Caching) The device does not have enough memory to cache all of the requested "
         "patches."},
        {8, ecCaching, "(Caching) The specified device does not support patch caching."},
        {10, ecCaching, "(Caching) The flag specified by wFlags is invalid."},
        {11, ecCaching, "(Caching) The array pointed to by lpPatchArray is invalid."},
        {5, ecShortMsg, "(Short Msg) The specified device handle is invalid."},
        {67, ecShortMsg, "(Short Msg) The hardware is busy with other data."},
        {70, ecShortMsg,
         "(Short Msg) The application sent a message without a status byte to a stream handle."},
        {5, ecLongMsg, "(Long Msg) The specified device handle is invalid."},
        {11, ecLongMsg, "(Long Msg) The specified pointer or structure is invalid."},
        {64, ecLongMsg, "(Long Msg) The buffer pointed to by lpMidiOutHdr has not been prepared."},
        {67, ecLongMsg, "(Long Msg) The hardware is busy with other data."},
        {5, ecPrepHeader, "(Prep Header) The specified device handle is invalid."},
        {7, ecPrepHeader, "(Prep Header) The system is unable to allocate or lock memory."},
        {11, ecPrepHeader,
         "(Prep Header) The specified address is invalid or the given stream buffer is greater "
         "than 64K."},
        // The context has no text of its own for these: the driver's.
        {5, ecDriver, Text(5)},
        {67, ecDriver, Text(67)},
        {8, ecShortMsg, Text(8)},
        {65, ecLongMsg, Text(65)},
        {67, ecPrepHeader, Text(67)},
        {7, ecLongMsg, Text(7)},
        {0, ecCaching, Text(0)},
        // Nor has the driver.
        {1000, ecDriver, "Specified error number is out of range"},
        {1000, ecShortMsg, "Specified error number is out of range"},
        {0xFFFFFFFF, ecCaching, "Specified error number is out of range"},
    };
    for (auto& c : cases) {
        // A starting value that matches no expected text, so a case in which nothing is written
        // fails.
        std::string text = "unset";
        out->OutputErrorText(c.code, c.context, text);
        EXPECT_EQ(text, c.text) << c.code << " in context " << int(c.context);
    }
    std::string text;
    out->DriverErrorText(5, text);
    EXPECT_EQ(text, Text(5));
    // A lookup that fails for a known code ends in the same fixed sentence as an unknown one,
    // replacing the text from the call before.
    fake.Fail("midiOutGetErrorTextW", MMSYSERR_INVALPARAM);
    out->DriverErrorText(5, text);
    EXPECT_EQ(text, "Specified error number is out of range");
    // Asking for texts does not count as an operation: even the refused lookup leaves Error() at
    // 0.
    EXPECT_EQ(out->Error(), 0u);
}

}  // namespace
