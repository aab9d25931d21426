// The developers' stand-in devices, as both faces have them (the window's app/StandInDevices
// and the command line's cli/StandInServices): the switch that chooses them, their names, and
// the short loop the inputs play.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>

namespace traqueta::stand_in {

// Whether the developer asked for them: TRAQUETA_DEV_FAKE_DEVICES=1 in the environment (a whole
// number equal to 1, in any base C reads).
inline bool Wanted() {
    const char* value = std::getenv("TRAQUETA_DEV_FAKE_DEVICES");
    if (!value || !*value) return false;
    char* end = nullptr;
    return std::strtol(value, &end, 0) == 1 && *end == '\0';
}

inline constexpr const char* kInputs[] = {"Dev Keys (fake)", "Dev Pads (fake)"};
inline constexpr const char* kOutputs[] = {"Dev Synth (fake)", "Dev Sampler (fake)",
                                           "Dev Thru (fake)"};
inline constexpr std::chrono::milliseconds kStep{180};

// Step `step` of the loop: the last note ended, the next one played, now and then a
// controller. `send` takes each message's bytes.
template <typename Send>
void PlayStep(unsigned step, Send&& send) {
    static constexpr std::uint8_t kPhrase[] = {60, 64, 67, 72, 67, 64};
    constexpr unsigned kLength = std::size(kPhrase);
    const std::uint8_t note = kPhrase[step % kLength];
    const auto velocity = static_cast<std::uint8_t>(70 + (step * 13) % 50);
    send({0x80, kPhrase[(step + 5) % kLength], 64});
    send({0x90, note, velocity});
    if (step % 4 == 3) send({0xB0, 1, static_cast<std::uint8_t>(step * 7 % 128)});
}

}  // namespace traqueta::stand_in
