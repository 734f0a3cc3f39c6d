// VirtualLock and VirtualUnlock over mlock and munlock. Neither counts: like
// a Windows page, a Linux page is locked or not. The layer remembers which
// pages it locked so VirtualUnlock can answer ERROR_NOT_LOCKED as Windows does.
#include "layer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

using tv::platform::Fail;

namespace {

struct LockedPages {
    std::mutex lock;
    std::set<uintptr_t> pages;
};
tv::platform::LayerState<LockedPages> lockedPages;

LockedPages& Locked() {
    return lockedPages.Get();
}

// The first page and the end of the last page that a range touches.
void PageSpan(const void* address, size_t size, uintptr_t& first, uintptr_t& end) {
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t start = reinterpret_cast<uintptr_t>(address);
    first = start & ~(page - 1);
    end = (start + size + page - 1) & ~(page - 1);
}

DWORD LockError(int error) {
    return error == ENOMEM || error == EAGAIN || error == EPERM ? ERROR_WORKING_SET_QUOTA
                                                                : ERROR_INVALID_PARAMETER;
}

} // namespace

void tv::platform::ReleaseLockedPages() {
    lockedPages.Release();
}

BOOL VirtualLock(LPVOID lpAddress, SIZE_T dwSize) {
    tv::platform::LockCalled(true, lpAddress, dwSize);
    if (mlock(lpAddress, dwSize) != 0) {
        return Fail(LockError(errno), FALSE);
    }
    uintptr_t first = 0, end = 0;
    PageSpan(lpAddress, dwSize, first, end);
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    LockedPages& locked = Locked();
    std::lock_guard<std::mutex> guard(locked.lock);
    for (uintptr_t p = first; p < end; p += page) {
        locked.pages.insert(p);
    }
    return TRUE;
}

BOOL VirtualUnlock(LPVOID lpAddress, SIZE_T dwSize) {
    tv::platform::LockCalled(false, lpAddress, dwSize);
    uintptr_t first = 0, end = 0;
    PageSpan(lpAddress, dwSize, first, end);
    uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    bool allLocked = true;
    {
        LockedPages& locked = Locked();
        std::lock_guard<std::mutex> guard(locked.lock);
        for (uintptr_t p = first; p < end; p += page) {
            allLocked = locked.pages.erase(p) != 0 && allLocked;
        }
    }
    if (munlock(lpAddress, dwSize) != 0) {
        return Fail(LockError(errno), FALSE);
    }
    return allLocked ? TRUE : Fail(ERROR_NOT_LOCKED, FALSE);
}
