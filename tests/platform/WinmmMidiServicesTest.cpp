// The system's own MIDI services, as far as a machine without MIDI devices can show them
// (wine here): device counts, the system's error texts reaching the components, refusals.
#include "platform/backends/winmm/WinmmMidiServices.h"

#include <gtest/gtest.h>

#include <string>

#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "platform/GlobalMemory.h"
#include "platform/HiddenWindow.h"
#include "platform/WideText.h"
#include "tests/support/MidiServicesConformance.h"

namespace {

using namespace traqueta;
using namespace traqueta::test;

class WinmmTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::midiInGetNumDevs() != 0 || ::midiOutGetNumDevs() != 0)
            GTEST_SKIP() << "this machine has MIDI devices; these tests need none";
        blocks = GlobalMemoryLiveBlocks();
    }
    void TearDown() override { EXPECT_EQ(GlobalMemoryLiveBlocks(), blocks); }

    // The system's own text for a code, asked directly.
    static std::string SystemText(MMRESULT code) {
        WCHAR text[MAXERRORLENGTH] = {};
        EXPECT_EQ(::midiInGetErrorTextW(code, text, MAXERRORLENGTH), MMSYSERR_NOERROR) << code;
        return WideToUtf8(text, MAXERRORLENGTH);
    }

    WinmmMidiServices services;
    ScopedMidiServices use{services};
    int blocks = 0;
};

// Bad device numbers, unknown handles and error texts are the contract's (below).
TEST_F(WinmmTest, OpensReachTheSystemWhateverTheCallbackKind) {
    HMIDIIN in = nullptr;
    EXPECT_EQ(services.midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    HMIDIOUT out = nullptr;
    EXPECT_EQ(services.midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST_F(WinmmTest, InputRaisesTheSystemsTexts) {
    TMidiInput input(nullptr);
    EXPECT_EQ(input.DeviceCount(), 0u);
    EXPECT_EQ(input.NumDevs(), 0u);

    // With no devices the component refuses the number itself.
    try {
        input.SetDeviceID(0);
        ADD_FAILURE() << "no error raised";
    } catch (const EMidiInputError& error) {
        EXPECT_STREQ(error.what(), "Invalid device ID");
    }

    // The constructor's device 0 goes to the system, which refuses it with its own words.
    const std::string badDevice = SystemText(MMSYSERR_BADDEVICEID);
    try {
        input.Open();
        ADD_FAILURE() << "no error raised";
    } catch (const EMidiInputError& error) {
        EXPECT_EQ(error.what(), badDevice);
    }
    EXPECT_EQ(input.Error(), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(input.State(), misClosed);
}

// The real services with one refusal of our choosing: a code the system has no text for.
class RefusingOpen : public WinmmMidiServices {
public:
    MMRESULT midiInOpen(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD) override { return 9999; }
};

TEST_F(WinmmTest, ACodeTheSystemHasNoTextForIsNamedAsOutOfRange) {
    RefusingOpen refusing;
    ScopedMidiServices useRefusing(refusing);
    TMidiInput input(nullptr);
    try {
        input.Open();
        ADD_FAILURE() << "no error raised";
    } catch (const EMidiInputError& error) {
        EXPECT_STREQ(error.what(), "Specified error number is out of range");
    }
    EXPECT_EQ(input.Error(), 9999);
}

TEST_F(WinmmTest, OutputOpenIsRefusedWithTheCodeKept) {
    TMidiOutput output(nullptr);
    EXPECT_EQ(output.DeviceCount(), 0u);
    ASSERT_EQ(output.DeviceID(), 0u);
    EXPECT_FALSE(output.Open());
    EXPECT_EQ(output.Error(), MMSYSERR_BADDEVICEID);
    std::string text;
    output.DriverErrorText(output.Error(), text);
    EXPECT_EQ(text, SystemText(MMSYSERR_BADDEVICEID));
    output.DriverErrorText(9999, text);
    EXPECT_EQ(text, "Specified error number is out of range");
    EXPECT_THROW(output.SetDeviceID(0), EMidiOutputError);  // with no devices, no number is valid
}

// ---- the contract every backend keeps (tests/support/MidiServicesConformance.h), as far as a
// machine without MIDI devices can show it; the error texts are the system's own.
class WinmmRig {
public:
    static constexpr bool kOwnErrorTexts = false;
    static const char* OwnErrorText(MMRESULT) { return nullptr; }
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
    MidiServices& Services() { return services_; }

private:
    WinmmMidiServices services_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Winmm, MidiServicesRefusals, ::testing::Types<WinmmRig>);

}  // namespace

namespace traqueta::test {

// With no device to feed, the cases that need one cannot run here.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MidiServicesContract);

}  // namespace traqueta::test
