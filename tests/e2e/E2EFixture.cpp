/*
 * Answers which MIDI devices a MidiServices object offers, by walking ids from 0 up to the
 * reported count and reading the capabilities of each. The number lookups compare what the name
 * functions return, while the JACK counts test the product id directly. Nothing is kept between
 * calls, so a number found earlier has to be looked up again once the devices change.
 */
#include "tests/e2e/E2EFixture.h"

#include "platform/WideText.h"

namespace traqueta::test {

std::string InputName(MidiServices& services, UINT id) {
    MIDIINCAPSW caps{};
    if (services.midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
    return WideToUtf8(caps.szPname, MAXPNAMELEN);
}

std::string OutputName(MidiServices& services, UINT id) {
    MIDIOUTCAPSW caps{};
    if (services.midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) return "";
    return WideToUtf8(caps.szPname, MAXPNAMELEN);
}

namespace {
constexpr WORD kJackProduct = 2;
}  // namespace

UINT JackInputs(MidiServices& services) {
    UINT jack = 0;
    const UINT n = services.midiInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIINCAPSW caps{};
        if (services.midiInGetDevCapsW(i, &caps, sizeof caps) == 0 && caps.wPid == kJackProduct)
            ++jack;
    }
    return jack;
}

UINT JackOutputs(MidiServices& services) {
    UINT jack = 0;
    const UINT n = services.midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIOUTCAPSW caps{};
        if (services.midiOutGetDevCapsW(i, &caps, sizeof caps) == 0 && caps.wPid == kJackProduct)
            ++jack;
    }
    return jack;
}

// A refused device reads as an empty name, so a search for "" yields the first such device. Among
// duplicates the lowest number wins.
int InputNumber(MidiServices& services, const std::string& name) {
    const UINT n = services.midiInGetNumDevs();
    for (UINT i = 0; i < n; ++i)
        if (InputName(services, i) == name) return static_cast<int>(i);
    return -1;
}

int OutputNumber(MidiServices& services, const std::string& name) {
    const UINT n = services.midiOutGetNumDevs();
    for (UINT i = 0; i < n; ++i)
        if (OutputName(services, i) == name) return static_cast<int>(i);
    return -1;
}

}  // namespace traqueta::test
