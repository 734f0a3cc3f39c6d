#pragma once

#include "../platform/platform.h"

// Tells the shell and every top-level window that a drive letter arrived or
// is going. `driveLetter` has passed the 'A' to 'Z' test.
void NotifyDriveChange(DWORD event, char driveLetter);
