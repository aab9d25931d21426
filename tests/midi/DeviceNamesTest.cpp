#include "midi/DeviceNames.h"

#include <gtest/gtest.h>

#include "platform/MidiServices.h"
#include "platform/backends/fake/FakeMidiServices.h"

namespace {

using traqueta::FakeMidiServices;

const std::string kLong1 = "a2j_USB_MIDI_Keyboard_20_capture_MIDI_1:out";  // 43 characters
const std::string kLong2 = "a2j_USB_MIDI_Keyboard_20_capture_MIDI_2:out";

// The lists read each device's record name (31 characters at most) and, beside it, the whole
// name the services have; two devices whose records are alike stay apart by occurrence and by
// their whole names, and each is found again by its number.
TEST(DeviceNames, CarryTheWholeNameBesideTheRecords) {
    FakeMidiServices fake;
    fake.AddInput({.name = kLong1});
    fake.AddInput({.name = kLong2});
    fake.AddInput({.name = "Short"});
    fake.AddOutput({.name = kLong2});
    ScopedMidiServices use(fake);

    const PresentDevices inputs = InputDevicesNow();
    ASSERT_EQ(inputs.entries.size(), 3u);
    EXPECT_EQ(inputs.entries[0].name, kLong1.substr(0, 31));
    EXPECT_EQ(inputs.entries[1].name, kLong1.substr(0, 31));
    EXPECT_EQ(inputs.entries[0].occurrence, 0u);
    EXPECT_EQ(inputs.entries[1].occurrence, 1u);
    EXPECT_EQ(inputs.entries[0].fullName, kLong1);
    EXPECT_EQ(inputs.entries[1].fullName, kLong2);
    EXPECT_EQ(ShownName(inputs.entries[1]), kLong2);
    EXPECT_EQ(ShownName(inputs.entries[2]), "Short");
    EXPECT_EQ(inputs.NumberOf(inputs.entries[1]), 1u);

    const PresentDevices outputs = OutputDevicesNow();
    ASSERT_EQ(outputs.entries.size(), 1u);
    EXPECT_EQ(outputs.entries[0].fullName, kLong2);

    // A record's name alone (what entries made from names carry) is shown as it is.
    EXPECT_EQ(ShownName(DeviceEntry{"Rec", 0, ""}), "Rec");
}

// The services' name query: a backend that has whole names answers with them; the contract's
// own answer, for a system that has only the record (Windows), is the record's name; numbers
// past the last device are refused as the caps call refuses them.
TEST(DeviceNames, TheFullNameQueryFollowsTheContract) {
    FakeMidiServices fake;
    fake.AddInput({.name = kLong1});
    fake.AddOutput({.name = kLong2});
    fake.SetMapper(true, "Mapper");
    ScopedMidiServices use(fake);

    std::string name;
    EXPECT_EQ(mm::midiInGetFullName(0, name), MMSYSERR_NOERROR);
    EXPECT_EQ(name, kLong1);
    EXPECT_EQ(mm::midiOutGetFullName(0, name), MMSYSERR_NOERROR);
    EXPECT_EQ(name, kLong2);
    EXPECT_EQ(mm::midiOutGetFullName(MIDI_MAPPER, name), MMSYSERR_NOERROR);
    EXPECT_EQ(name, "Mapper");
    name = "unchanged";
    EXPECT_EQ(mm::midiInGetFullName(1, name), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(mm::midiOutGetFullName(1, name), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(name, "unchanged");

    MidiServices& contract = fake;
    EXPECT_EQ(contract.MidiServices::midiInGetFullName(0, name), MMSYSERR_NOERROR);
    EXPECT_EQ(name, kLong1.substr(0, 31));
    EXPECT_EQ(contract.MidiServices::midiOutGetFullName(0, name), MMSYSERR_NOERROR);
    EXPECT_EQ(name, kLong2.substr(0, 31));
    EXPECT_EQ(contract.MidiServices::midiInGetFullName(5, name), MMSYSERR_BADDEVICEID);
}

}  // namespace
