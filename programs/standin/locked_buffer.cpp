/*
 * Maps page-aligned anonymous memory that is excluded from dumps and forks, and clears it before
 * unmapping. The descriptor keeps the rounded length so that release covers the same pages as the
 * mapping.
 */
#include "locked_buffer.h"

#include "base/wipe.h"

#include <sys/mman.h>
#include <unistd.h>

namespace tv::standin {

bool MapLockedBuffer(size_t size, LockedBuffer* buffer) {
    *buffer = LockedBuffer{nullptr, 0, 0};
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: with 4096-byte pages, 5000 gives 8192, and 0 stays 0, which
    // succeeds without a mapping.
    const size_t mapped = (size + page - 1) / page * page;
    if (mapped == 0) {
        return true;
    }
    void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        return false;
    }
    madvise(data, mapped, MADV_DONTDUMP);
    madvise(data, mapped, MADV_DONTFORK);
    mlock(data, mapped); // best effort, as the library locks its keys
    *buffer = LockedBuffer{static_cast<uint8_t*>(data), size, mapped};
    return true;
}

void UnmapLockedBuffer(LockedBuffer* buffer) {
    if (buffer->Data != nullptr) {
        // Wiped while still locked, since unlocked pages could be swapped out with their contents.
        Wipe(buffer->Data, buffer->Mapped);
        munlock(buffer->Data, buffer->Mapped);
        munmap(buffer->Data, buffer->Mapped);
    }
    *buffer = LockedBuffer{nullptr, 0, 0};
}

void KeepOutOfDumps(const void* region, size_t size) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // The mask relies on a power-of-two page size.
    const uintptr_t start = reinterpret_cast<uintptr_t>(region) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(region) + size + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
}

} // namespace tv::standin
