// Password length rules: 8 to 256 UTF-16 code units (16 to 512 bytes).
#pragma once

#include "../platform/platform.h"

#include <cstdint>

constexpr uint32_t MinPasswordUnits = 8;
constexpr uint32_t MaxPasswordUnits = 256;

// Both answer no for a null password; callers test for null first.
bool IsPasswordTooShort(const WCHAR* password);
bool IsPasswordTooLong(const WCHAR* password);
