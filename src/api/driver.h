// The library's one connection to the vault disk driver.
#pragma once

#include "tarnvault.h"

#include "../platform/platform.h"
#include "driver_records.h"

#include <atomic>

// The driver's control device, as the library opens it.
#define TARNDISK_DEVICE_NAME TV_W("\\\\.\\TARNDISK")

static_assert(MaxPasswordBytes == 2 * TV_MAX_PASSWORD_UNITS, "a record holds the longest password");
static_assert(VaultFromDriveLetterPathCapacity == TV_DRIVER_PATH_BYTES,
              "a drive letter's path as the driver gives it back");
static_assert(sizeof(char16_t) == sizeof(WCHAR), "records carry the platform's UTF-16 units");

// INVALID_HANDLE_VALUE means closed; any other value is the open handle.
extern std::atomic<HANDLE> DriverHandle;

// Opens the driver's control device. Only called while DriverHandle is closed;
// true when DriverHandle is now open.
bool OpenDriverDevice();

// The opening rule: open the device if it is closed; true when it is open
// afterwards. Exports call this at their own point and map false to their
// result for an unreachable driver.
bool EnsureDriverOpen();

// Unload: close the handle if open.
void CloseDriverDevice();
