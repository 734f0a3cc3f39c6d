// tarnvault-standin-probe.exe: exits 0 once the kernel-mode stand-in answers
// on \\.\TARNDISK, 1 while it does not. Used by scripts/wine-driver.sh.
#include "standin_control.h"

#include <windows.h>

int main() {
    HANDLE device = CreateFileW(L"\\\\.\\TARNDISK", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return 1;
    }
    StandinCounters counters;
    DWORD returned = 0;
    const BOOL answered =
        DeviceIoControl(device, IOCTL_STANDIN_READ_COUNTERS, &counters, sizeof(counters), &counters,
                        sizeof(counters), &returned, nullptr);
    CloseHandle(device);
    return answered && returned == sizeof(counters) ? 0 : 1;
}
