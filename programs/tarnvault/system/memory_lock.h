// Keeping the tool's copy of a password out of swap and core files. One
// implementation per system.
#pragma once

#include <cstddef>

namespace tv::cli {

// Keeps a region that holds a password out of swap where the system allows
// it (best effort); on Linux also out of core files, and the tool is no
// longer dumpable.
void LockRegion(void* region, size_t length);

} // namespace tv::cli
