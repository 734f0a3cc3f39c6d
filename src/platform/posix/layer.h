// Internal plumbing shared by the files of the Linux platform layer: the
// hooks through which each call reports to the test controls, errno
// translation and the small helpers several files need.
#pragma once

#include "test_controls.h"
#include "win32.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvlayer {

// What an armed test control asks of the call being made now.
struct Fault {
    bool fail = false;
    bool shorten = false;
    uint32_t bytes = 0; // with shorten: the most the call may transfer
};
// Counts one call of op and says whether a fault was armed for it.
Fault NextCall(tvtest::Op op);

void BlockAllocated();
// Called before the block goes back to the system, while it still holds
// what the caller left in it.
void BlockFreed(const void* data, size_t size);
void LockCalled(bool lock, const void* address, size_t size);
void Notified(const tvtest::Notification& notification);
// True with the fixed value while the performance counter is fixed.
bool FixedPerformanceCounter(int64_t& value);

// Windows' error for a failed POSIX call.
DWORD ErrorFromErrno(int error);
// Sets the thread's last error to `error` and returns `result`, so a failing
// path can end in one statement.
template <class T> T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// UTF-16 to UTF-8; false on an unpaired surrogate.
bool Utf16ToUtf8(const char16_t* text, std::string& out);

// Opens the device NAME of a "\\.\NAME" path; sets the last error on failure.
HANDLE OpenDevice(const std::string& name);

// Erases a region in a way the optimiser keeps (the layer's own scratch
// buffers that may have held a driver request).
void Scrub(void* region, size_t length);

} // namespace tvlayer
