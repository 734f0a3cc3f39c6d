#include "driver_reach.h"

#include <windows.h>

namespace tv::cli {

bool SystemDriveLetter(char letter) {
    return (GetLogicalDrives() >> (letter - 'A') & 1) != 0;
}

std::optional<std::string> ServedDisk(char) {
    return std::nullopt; // the driver presents the disk as the drive letter itself
}

bool DriverRefusesUs() {
    return false; // the library opens the driver's device for every user
}

std::string DriverGroup() {
    return "";
}

std::string DriverLog() {
    return "";
}

} // namespace tv::cli
