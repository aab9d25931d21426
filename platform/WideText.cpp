/*
 * Converts device names and error texts between UTF-16 and UTF-8, one code point at a time.
 * Reading UTF-16 joins surrogate pairs before encoding, and writing it splits them again, within a
 * fixed buffer that ends in a zero.
 */
#include "platform/WideText.h"

#include <cstdint>

namespace {

// Picks the shortest form by range, then emits six bits per continuation byte, highest first:
// U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string WideToUtf8(const WCHAR* text, std::size_t capacity) {
    std::string out;
    for (std::size_t i = 0; i < capacity && text[i] != 0; ++i) {
        std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
        // The bound on i + 1 keeps a high surrogate in the last slot from reading past the buffer.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < capacity) {
            std::uint32_t low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;  // a lone surrogate
        AppendUtf8(out, unit);
    }
    return out;
}

void Utf8ToWide(const std::string& text, WCHAR* out, std::size_t capacity) {
    // With no room even for the terminating zero, `out` is left untouched.
    if (capacity == 0) return;
    std::size_t n = 0;
    auto put = [&](std::uint32_t unit) {
        // Keeps one place for the zero: with capacity 4, the fourth character is refused.
        if (n + 1 >= capacity) return false;
        out[n++] = static_cast<WCHAR>(unit);
        return true;
    };
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp;
        std::size_t len;
        // Laid out by hand: one line per UTF-8 lead-byte form.
        // clang-format off
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 0x1E) { cp = c & 0x07; len = 4; }
        else { cp = 0xFFFD; len = 1; }
        // A sequence cut off by the end of the text becomes a single U+FFFD, and the shortened
        // length ends the loop.
        if (i + len > text.size()) { cp = 0xFFFD; len = text.size() - i; }
        else for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
        // clang-format on
        i += len;
        if (cp >= 0x10000) {
            // A surrogate pair is written whole or not at all.
            if (n + 2 >= capacity) break;
            // U+1F600 less 0x10000 is 0xF600: the top ten bits, 0x3D, give 0xD83D and the low ten,
            // 0x200, give 0xDE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else if (!put(cp)) {
            // Stops at the first character that does not fit, so the result is a prefix of the
            // text.
            break;
        }
    }
    out[n] = 0;
}
