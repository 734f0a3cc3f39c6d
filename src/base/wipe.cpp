#include "wipe.h"

#include <cstring>

void Wipe(void* region, size_t length) {
    if (region == nullptr || length == 0) {
        return;
    }
    std::memset(region, 0, length);
    // The second pass byte by byte with STOSB, one zero byte stored per count.
    // Volatile assembly that clobbers memory is neither dropped nor merged
    // with the first pass, and it runs at the string unit's speed, where a
    // loop of volatile byte stores takes a cycle a byte (the 66 KB mount
    // record is wiped on every mount).
    void* at = region;
    size_t count = length;
    __asm__ __volatile__("rep stosb" : "+D"(at), "+c"(count) : "a"(0) : "memory");
}

// 2 KiB covers the frames of a derivation's callees (the compressions and
// the hash steps) and stays under the page size, so no stack probe is
// needed on Windows.
__attribute__((noinline)) void WipeStackBelow() {
    unsigned char area[2048];
    Wipe(area, sizeof area);
}
