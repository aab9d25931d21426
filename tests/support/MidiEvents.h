// Events as an input hands them over (owned, by pointer), for tests that feed the monitor,
// the pane or the feedback guard.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "midi/MidiType.h"

namespace traqueta::test {

inline std::unique_ptr<TMyMidiEvent> ShortEvent(std::uint8_t status, std::uint8_t data1,
                                                std::uint8_t data2, std::uint32_t time = 0) {
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = status;
    event->Data1 = data1;
    event->Data2 = data2;
    event->Time = time;
    return event;
}

// A system-exclusive piece of these bytes (none: an empty buffer handed back).
inline std::unique_ptr<TMyMidiEvent> SysexEvent(const std::vector<std::uint8_t>& bytes,
                                                std::uint32_t time = 0) {
    auto event = std::make_unique<TMyMidiEvent>();
    event->MidiMessage = 0xF0;
    event->Time = time;
    event->SysexLength = static_cast<std::uint16_t>(bytes.size());
    if (!bytes.empty()) {
        event->Sysex = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), event->Sysex.get());
    }
    return event;
}

}  // namespace traqueta::test
