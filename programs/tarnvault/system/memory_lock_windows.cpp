/*
 * Pins the region's pages in memory; a refusal is ignored.
 */
#include "memory_lock.h"

#include <windows.h>

namespace tv::cli {

void LockRegion(void* region, size_t length) {
    (void)VirtualLock(region, length);
}

} // namespace tv::cli
