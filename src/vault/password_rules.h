// Password length rules: 8 to 256 UTF-16 code units (16 to 512 bytes).
#pragma once

#include "tarnvault.h"

#include "../platform/platform.h"

#include <cstdint>

constexpr uint32_t MinPasswordUnits = TV_MIN_PASSWORD_UNITS;
constexpr uint32_t MaxPasswordUnits = TV_MAX_PASSWORD_UNITS;

// Both answer no for a null password; callers test for null first.
bool IsPasswordTooShort(const WCHAR* password);
bool IsPasswordTooLong(const WCHAR* password);
