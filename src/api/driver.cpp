/*
 * Keeps the process's single driver handle in an atomic and opens it on first need.
 * EnsureDriverOpen is the way in for the exports, which then load DriverHandle for their requests;
 * CloseDriverDevice swaps the closed value in first, so one caller alone gets the handle to close.
 */
#include "driver.h"

#include "driver_records.h"

std::atomic<HANDLE> DriverHandle{INVALID_HANDLE_VALUE};

bool OpenDriverDevice() {
    HANDLE opened = CreateFileW(TARNDISK_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        // A failed open still counts as success when another thread has published its handle in
        // the meantime.
        return DriverHandle.load() != INVALID_HANDLE_VALUE;
    }
    // Threads racing on the first open publish one handle; a loser closes
    // its own instead of leaking it.
    HANDLE expected = INVALID_HANDLE_VALUE;
    if (!DriverHandle.compare_exchange_strong(expected, opened)) {
        CloseHandle(opened);
    }
    return true;
}

bool EnsureDriverOpen() {
    if (DriverHandle.load() == INVALID_HANDLE_VALUE) {
        OpenDriverDevice();
    }
    return DriverHandle.load() != INVALID_HANDLE_VALUE;
}

void CloseDriverDevice() {
    HANDLE open = DriverHandle.exchange(INVALID_HANDLE_VALUE);
    if (open != INVALID_HANDLE_VALUE) {
        CloseHandle(open);
    }
}
