// The 128-entry patch or key array that the platform's patch-caching calls take.
#pragma once

#include <array>
#include <cstdint>

using TKeyPatchArray = std::array<std::uint16_t, 128>;
static_assert(sizeof(TKeyPatchArray) == 256);
