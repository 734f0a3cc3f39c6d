/*
 * Announces a drive letter's change in two ways: a shell event for a finished arrival or removal,
 * then a WM_DEVICECHANGE broadcast for whichever event was passed. MountDisk calls it once the
 * driver has mounted the vault, DismountDisk both before its request and after it succeeds.
 */
#include "notify.h"

#include "drive_letter.h"

#include <cstring>

namespace {

// The limit holds for each window in turn, so several hung windows add up their delays for the
// caller.
constexpr UINT ArrivalTimeoutMs = 1000;
constexpr UINT ArrivalRepeatTimeoutMs = 200;

LONG ShellEventFor(DWORD event) {
    switch (event) {
    case DBT_DEVICEARRIVAL:
        return SHCNE_DRIVEADD;
    case DBT_DEVICEREMOVECOMPLETE:
        return SHCNE_DRIVEREMOVED;
    default:
        // A pending removal has no shell event, since the driver may still refuse the dismount.
        return 0;
    }
}

void Broadcast(DWORD event, DEV_BROADCAST_VOLUME* volume, UINT timeoutMs) {
    DWORD_PTR result = 0; // not read: a window that does not answer changes nothing
    SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, WPARAM(event), LPARAM(volume), SMTO_NORMAL,
                        timeoutMs, &result);
}

} // namespace

void NotifyDriveChange(DWORD event, char driveLetter) {
    const uint8_t index = DriveIndexOf(driveLetter);
    // For 'C' the index is 2, the mask 4 and the root "C:\".
    const DWORD unitMask = DWORD(1) << index;
    // The mask holds one letter, so the shell hears of that one root.
    if (LONG shellEvent = ShellEventFor(event); shellEvent != 0) {
        const WCHAR root[4] = {WCHAR('A' + index), WCHAR(':'), WCHAR('\\'), 0};
        SHChangeNotify(shellEvent, SHCNF_PATHW, root, nullptr);
    }
    DEV_BROADCAST_VOLUME volume;
    std::memset(&volume, 0, sizeof volume);
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = unitMask;
    Broadcast(event, &volume, ArrivalTimeoutMs);
    if (event == DBT_DEVICEARRIVAL) {
        Broadcast(event, &volume, ArrivalRepeatTimeoutMs);
    }
}
