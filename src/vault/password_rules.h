// Password length rules: 8 to 256 UTF-16 code units (16 to 512 bytes).
#pragma once

#include "../platform/platform.h"

#include <cstdint>

constexpr uint32_t MinPasswordBytes = 16;
constexpr uint32_t MaxPasswordBytesAllowed = 512;

// Length in bytes without the terminator, in unsigned 32-bit arithmetic.
uint32_t WideStringBytes(const WCHAR* text);
bool IsPasswordTooShort(const WCHAR* password);
bool IsPasswordTooLong(const WCHAR* password);
