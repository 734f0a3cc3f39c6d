// Length rules for the NUL-terminated UTF-16 strings that callers pass.
#pragma once

#include "tarnvault.h"

#include "../platform/platform.h"

#include <cstdint>

// Code units before the terminator, counting no further than `limit` + 1, so
// that an overlong string is never walked to its end.
uint32_t WideUnitsUpTo(const WCHAR* text, uint32_t limit);

// Paths may take 32000 bytes with their terminator: 15999 code units.
constexpr uint32_t MaxPathUnits = TV_MAX_PATH_UNITS;
inline bool IsPathTooLong(const WCHAR* path) {
    return WideUnitsUpTo(path, MaxPathUnits) > MaxPathUnits;
}
