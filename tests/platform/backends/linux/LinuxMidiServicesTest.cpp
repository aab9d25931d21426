// The error texts of the Linux services.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/WideText.h"
#include "platform/backends/linux/LinuxMidiServices.h"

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
