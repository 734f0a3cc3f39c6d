/*
 * Overwrites finished calls' frames through one large local array.
 */
#include "stack_wipe.h"

#include "base/wipe.h"

#include <cstdint>

namespace tv::standin {

// Inlined, area would join the caller's own frame.
__attribute__((noinline)) void WipeStackBelowDeeply() {
    uint8_t area[StackWipeBytes];
    Wipe(area, sizeof(area));
}

} // namespace tv::standin
