// Bytes as hex text ("90 3C 40"), so that a failed comparison shows which bytes differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace traqueta::test {

// At most `limit` bytes, then how many there were.
inline std::string HexText(const std::uint8_t* bytes, std::size_t size,
                           std::size_t limit = static_cast<std::size_t>(-1)) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < size && i < limit; ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        text += digits;
    }
    if (size > limit) text += " ... (" + std::to_string(size) + " bytes)";
    return text;
}

inline std::string HexText(const std::vector<std::uint8_t>& bytes,
                           std::size_t limit = static_cast<std::size_t>(-1)) {
    return HexText(bytes.data(), bytes.size(), limit);
}

}  // namespace traqueta::test
