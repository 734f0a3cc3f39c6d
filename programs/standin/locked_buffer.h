// Memory for request bytes, which may carry a password: its own mapping,
// kept out of swap (where the limits allow), out of core dumps and out of
// the children that open files as a caller, and wiped before it goes back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::standin {

struct LockedBuffer {
    uint8_t* Data;
    size_t Size;   // as asked
    size_t Mapped; // whole pages
};

// False when no memory can be had; the buffer is then empty.
bool MapLockedBuffer(size_t size, LockedBuffer* buffer);
// Wipes and unmaps; an empty buffer is ignored.
void UnmapLockedBuffer(LockedBuffer* buffer);

// Marks a region that holds key material: no core dump and no forked child
// gets it (whole pages around it, best effort).
void KeepOutOfDumps(const void* region, size_t size);

} // namespace tv::standin
