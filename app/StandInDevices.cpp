#include "app/StandInDevices.h"

#include <cstdint>

#include "platform/ShortMessage.h"

namespace traqueta {

StandInDevices::StandInDevices() {
    fake_.AddInput({.name = "Dev Keys (fake)"});
    fake_.AddInput({.name = "Dev Pads (fake)", .pid = 3});
    fake_.AddOutput({.name = "Dev Synth (fake)"});
    fake_.AddOutput({.name = "Dev Sampler (fake)", .pid = 4});
    fake_.AddOutput({.name = "Dev Thru (fake)", .pid = 5});
    timer_.setInterval(180);
    connect(&timer_, &QTimer::timeout, this, &StandInDevices::Step);
}

void StandInDevices::Play() { timer_.start(); }

void StandInDevices::Step() {
    static constexpr std::uint8_t kPhrase[] = {60, 64, 67, 72, 67, 64};
    const std::uint8_t note = kPhrase[step_ % std::size(kPhrase)];
    const auto velocity = static_cast<std::uint8_t>(70 + (step_ * 13) % 50);
    for (UINT device : {0u, 1u}) {
        fake_.SendShort(device,
                        PackShortMessage(0x80, kPhrase[(step_ + 5) % std::size(kPhrase)], 64));
        fake_.SendShort(device, PackShortMessage(0x90, note, velocity));
        if (step_ % 4 == 3)
            fake_.SendShort(device,
                            PackShortMessage(0xB0, 1, static_cast<std::uint8_t>(step_ * 7 % 128)));
    }
    ++step_;
}

}  // namespace traqueta
