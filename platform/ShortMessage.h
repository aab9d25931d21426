// The packed form of a short MIDI message, as midiOutShortMsg takes it and MIM_DATA delivers
// it: the status in the low byte, then the first and the second data byte.
#pragma once

#include <cstdint>

#include "platform/MmSystem.h"

namespace traqueta {

constexpr DWORD PackShortMessage(std::uint8_t status, std::uint8_t data1 = 0,
                                 std::uint8_t data2 = 0) {
    return DWORD{status} | DWORD{data1} << 8 | DWORD{data2} << 16;
}

}  // namespace traqueta
