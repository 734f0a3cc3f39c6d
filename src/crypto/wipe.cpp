#include "wipe.h"

#include <cstring>

void Wipe(void* region, size_t length) {
    if (region == nullptr || length == 0) {
        return;
    }
    std::memset(region, 0, length);
    volatile unsigned char* p = static_cast<volatile unsigned char*>(region);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
    // Tell the compiler the memory is observed, so neither pass is elided.
    __asm__ __volatile__("" : : "r"(region) : "memory");
}

// 2 KiB covers the frames of a derivation's callees (the compressions and
// the hash steps) and stays under the page size, so no stack probe is
// needed on Windows.
__attribute__((noinline)) void WipeStackBelow() {
    unsigned char area[2048];
    Wipe(area, sizeof area);
}
