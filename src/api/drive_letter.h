// Drive letters travel to the driver as an index, 0 for 'A' to 25 for 'Z'.
#pragma once

#include <cstdint>

constexpr uint8_t LastDriveIndex = 25;

// The letter's index when it is 'A' to 'Z'; anything else (lower case
// included) wraps to a value above 25 in 8-bit arithmetic.
inline uint8_t DriveIndexOf(char driveLetter) {
    return uint8_t(uint8_t(driveLetter) - 'A');
}
inline bool IsDriveLetter(char driveLetter) {
    return DriveIndexOf(driveLetter) <= LastDriveIndex;
}
