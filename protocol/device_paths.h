// Where the Linux driver stand-in is found, in one place for the library's
// platform layer, the stand-in and the tool: the device folder (from the
// environment variable, else the default), the control socket in it, and the
// folder of the served disks.
#pragma once

#include <stdlib.h>

// The device folder when the environment names none.
constexpr char DefaultDeviceFolder[] = "/run/tarnvault";
// The environment variable that names another device folder.
constexpr char DeviceFolderVariable[] = "TARNVAULT_DEVICE_DIR";
// The control socket in the device folder: the driver's "\\.\TARNDISK".
constexpr char DeviceSocketName[] = "TARNDISK";
// The served disks' folder in the device folder, unless the stand-in was
// told another.
constexpr char DrivesFolderName[] = "drives";

// The device folder this process reaches the stand-in through.
inline const char* DeviceFolder() {
    const char* named = getenv(DeviceFolderVariable);
    return named != nullptr && named[0] != '\0' ? named : DefaultDeviceFolder;
}
