/*
 * Plays a repeating six-note phrase through made-up MIDI devices. The constructor adds the devices
 * and ties the timer to Step, but no message goes out until Play starts the timer.
 */
#include "app/DevDevices.h"

#include <cstdint>

namespace traqueta {

namespace {

// Status in the lowest byte: 0x90, 60, 100 gives 0x643C90.
DWORD Pack(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return static_cast<DWORD>(status) | (static_cast<DWORD>(data1) << 8) |
           (static_cast<DWORD>(data2) << 16);
}

}  // namespace

DevDevices::DevDevices() {
    fake_.AddInput({.name = "Dev Keys (fake)"});
    fake_.AddInput({.name = "Dev Pads (fake)", .pid = 3});
    fake_.AddOutput({.name = "Dev Synth (fake)"});
    fake_.AddOutput({.name = "Dev Sampler (fake)", .pid = 4});
    fake_.AddOutput({.name = "Dev Thru (fake)", .pid = 5});
    timer_.setInterval(180);
    connect(&timer_, &QTimer::timeout, this, &DevDevices::Step);
}

void DevDevices::Play() { timer_.start(); }

void DevDevices::Step() {
    static constexpr std::uint8_t kPhrase[] = {60, 64, 67, 72, 67, 64};
    const std::uint8_t note = kPhrase[step_ % std::size(kPhrase)];
    // Stays within 70 to 119, a valid data byte.
    const auto velocity = static_cast<std::uint8_t>(70 + (step_ * 13) % 50);
    for (UINT device : {0u, 1u}) {
        // Adding 5 modulo 6 goes back one note: step 7 plays index 1 and ends index 0.
        fake_.SendShort(device, Pack(0x80, kPhrase[(step_ + 5) % std::size(kPhrase)], 64));
        fake_.SendShort(device, Pack(0x90, note, velocity));
        if (step_ % 4 == 3)
            fake_.SendShort(device, Pack(0xB0, 1, static_cast<std::uint8_t>(step_ * 7 % 128)));
    }
    ++step_;
}

}  // namespace traqueta
