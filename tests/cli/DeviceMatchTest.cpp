#include "cli/DeviceMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace traqueta::cli {
namespace {

// As the services give them on JACK and ALSA: whole names, and the records' 31 characters cut
// in the middle.
const std::vector<DeviceNameSet> kDevices = {
    {"a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out", "a2j_USB_MI…0_capture_MIDI_1:out"},
    {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", "Virtual Ra…0-0:VirMIDI 0-0 16:0"},
    {"Virtual Raw MIDI 0-1:VirMIDI 0-1 17:0", "Virtual Ra…0-1:VirMIDI 0-1 17:0"},
    {"Midi Through:Midi Through Port-0 14:0", "Midi Through…ough Port-0 14:0"},
    {"Twin", "Twin"},
    {"Twin", "Twin"},
};

struct Case {
    const char* query;
    DeviceMatch::Result result;
    std::size_t index;                    // kFound
    std::vector<std::size_t> candidates;  // kAmbiguous
};

using R = DeviceMatch::Result;
const Case kCases[] = {
    {"a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out", R::kFound, 0, {}},  // full name
    {"a2j_USB_MI…0_capture_MIDI_1:out", R::kFound, 0, {}},              // shown name
    {"Keyboard_20", R::kFound, 0, {}},  // a part the record cut away
    {"MI…0_cap", R::kFound, 0, {}},     // a part of the shown name
    {"Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0", R::kFound, 1, {}},
    {"Virtual Raw MIDI 0-1", R::kFound, 2, {}},  // the client name aseqdump -l shows
    {"VirMIDI 0-1", R::kFound, 2, {}},           // the port name it shows
    {"17:0", R::kFound, 2, {}},                  // the client:port numbers
    {"Virtual Raw", R::kAmbiguous, 0, {1, 2}},
    {"Virtual Ra…", R::kAmbiguous, 0, {1, 2}},
    {"virmidi 0-0", R::kFound, 1, {}},      // case only where nothing else matched
    {"MIDI", R::kAmbiguous, 0, {0, 1, 2}},  // case-exact parts first: Midi Through is not one
    {"midi", R::kAmbiguous, 0, {0, 1, 2, 3}},
    {"Twin", R::kAmbiguous, 0, {4, 5}},  // two devices of one name
    {"Midi Through", R::kFound, 3, {}},
    {"3", R::kFound, 3, {}},  // a number is the listing's
    {"0", R::kFound, 0, {}},
    {"6", R::kNone, 0, {}},
    {"99999999999", R::kNone, 0, {}},
    {"nothing like it", R::kNone, 0, {}},
    {"", R::kNone, 0, {}},
};

TEST(DeviceMatch, FindsADeviceByAnyOfItsNames) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.query);
        const DeviceMatch m = MatchDevice(kDevices, c.query);
        EXPECT_EQ(m.result, c.result);
        if (c.result == R::kFound) {
            EXPECT_EQ(m.index, c.index);
        }
        EXPECT_EQ(m.candidates, c.candidates);
    }
}

TEST(DeviceMatch, ExactNameWinsOverAPartOfALongerOne) {
    const std::vector<DeviceNameSet> devices = {{"Synth:out 2", "Synth:out 2"},
                                                {"Synth:out", "Synth:out"}};
    const DeviceMatch m = MatchDevice(devices, "Synth:out");
    EXPECT_EQ(m.result, R::kFound);
    EXPECT_EQ(m.index, 1u);
}

TEST(DeviceMatch, NoDevicesMatchesNothing) {
    EXPECT_EQ(MatchDevice({}, "0").result, R::kNone);
    EXPECT_EQ(MatchDevice({}, "x").result, R::kNone);
}

TEST(DeviceMatch, NameSetsTakeTheWholeNameAndTheRecords) {
    PresentDevices present;
    present.entries = {{"Short", 0, "Short"}, {"Long…name", 0, "Long whole name"}, {"Bare", 0, ""}};
    present.numbers = {0, 1, 2};
    const std::vector<DeviceNameSet> sets = NameSetsOf(present);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[1].full, "Long whole name");
    EXPECT_EQ(sets[1].shown, "Long…name");
    EXPECT_EQ(sets[2].full, "Bare");  // no whole name read: the record's
}

}  // namespace
}  // namespace traqueta::cli
