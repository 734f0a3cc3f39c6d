// Controls over the Linux platform layer, for tests only. They are compiled
// only into the static archive that test programs link (tarnvault_core,
// built with TV_TEST_CONTROLS), never into libtarnvault.so. Counting starts
// when a fault is armed: FailNth(op, 1) makes the very next call of op fail.
#pragma once

#include "win32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tv::testcontrols {

enum class Op {
    HeapAlloc,
    CreateFileW,
    ReadFile,
    WriteFile,
    SetFilePointer, // SetFilePointer and SetFilePointerEx share one count
    SetEndOfFile,
    FlushFileBuffers,
    DeviceIoControl,
    CoCreateGuid,
    StringFromGUID2,
    BCryptGenRandom,
    GetFileSizeEx,
    Count
};

// Make the nth call of op from now fail (0 disarms); the call does nothing
// else. How each op fails:
//   HeapAlloc                               null
//   CreateFileW                             INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED
//   ReadFile                                FALSE, ERROR_READ_FAULT
//   WriteFile, SetEndOfFile, FlushFileBuffers  FALSE, ERROR_WRITE_FAULT
//   SetFilePointer                          INVALID_SET_FILE_POINTER, ERROR_SEEK
//   SetFilePointerEx (same count)           FALSE, ERROR_SEEK
//   DeviceIoControl                         FALSE, ERROR_GEN_FAILURE, nothing sent
//   CoCreateGuid                            E_FAIL
//   StringFromGUID2                         0
//   BCryptGenRandom                         STATUS_UNSUCCESSFUL
//   GetFileSizeEx                           FALSE, ERROR_READ_FAULT
void FailNth(Op op, uint32_t nth);
// Make the nth ReadFile or WriteFile from now transfer at most `bytes` bytes
// and report that count, still returning TRUE (0 disarms). Other ops ignore it.
void ShortenNth(Op op, uint32_t nth, uint32_t bytes);
// Calls of op since the last ResetControls.
uint64_t CallCount(Op op);

// Heap blocks allocated and not yet freed, over the whole process.
size_t LiveHeapBlocks();
// File and device handles open in the process.
size_t OpenHandleCount();
// While on, the bytes of every block are copied at the moment HeapFree is
// called, before it is released; FreedBlocks lists them in the order freed.
void RecordFreedBlocks(bool on);
std::vector<std::vector<uint8_t>> FreedBlocks();

struct LockCall {
    bool lock; // VirtualLock, else VirtualUnlock
    const void* address;
    size_t size;
};
// Every VirtualLock and VirtualUnlock call, in order.
std::vector<LockCall> LockCalls();

// While on, file handles take no share marks, as where they cannot be made
// (a write-only open that cannot be reopened for reading, a file system
// without the locks): only this process's own handle table is checked.
void SkipShareMarks(bool on);

// QueryPerformanceCounter answers `value` on every call while fixed.
void FixPerformanceCounter(bool fixed, int64_t value);

struct Notification {
    enum Kind { ShellChange, Broadcast } kind;
    // ShellChange: SHChangeNotify(event, flags, path, ...)
    LONG event;
    UINT flags;
    std::u16string path;
    // Broadcast: SendMessageTimeoutW(window, message, wParam, volume, smtoFlags, timeout)
    HWND window;
    UINT message;
    WPARAM wParam;
    DEV_BROADCAST_VOLUME volume;
    UINT smtoFlags;
    UINT timeout;
};
// Every SHChangeNotify and SendMessageTimeoutW call, in order. The volume
// is copied for WM_DEVICECHANGE with a non-null lParam, else zero.
std::vector<Notification> Notifications();

// Disarm every fault, zero the counts, clear every log (freed blocks, lock
// calls, notifications), stop recording freed blocks, take share marks again
// and let the performance counter run again. Leaves live-block counting and open handles alone.
void ResetControls();

} // namespace tv::testcontrols
