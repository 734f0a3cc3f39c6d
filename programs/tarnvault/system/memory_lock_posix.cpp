#include "memory_lock.h"

#include <cstdint>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tv::cli {

void LockRegion(void* region, size_t length) {
    (void)mlock(region, length);
    // Nor in a core file, nor readable through ptrace or /proc/PID/mem by
    // another process of the user, while the tool holds a password.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(region) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(region) + length + page - 1) & ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace tv::cli
