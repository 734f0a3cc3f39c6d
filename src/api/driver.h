// The library's one connection to the vault disk driver.
#pragma once

#include "../platform/platform.h"

#include <atomic>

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
