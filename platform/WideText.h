// Conversions between the platform's zero-terminated UTF-16 texts (device names, error
// texts) and the UTF-8 std::string the rest of the system uses.
#pragma once

#include <cstddef>
#include <string>

#include "platform/MmSystem.h"

// Reads up to the terminating zero, or `capacity` characters when there is none.
std::string WideToUtf8(const WCHAR* text, std::size_t capacity);

// Writes `text` as UTF-16 into `out`, cut to capacity - 1 characters and zero-terminated.
void Utf8ToWide(const std::string& text, WCHAR* out, std::size_t capacity);
