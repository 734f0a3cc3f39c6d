// The mount table's hooks into its test controls (mount_table_controls.cpp),
// which only a test build of a stand-in compiles (TV_STANDIN_TEST_CONTROLS).
// In a shipped build each hook is an empty inline function.
#pragma once

#include "mount_table.h"

namespace tv::standin::controls {

#if defined(TV_STANDIN_TEST_CONTROLS)
inline constexpr bool Built = true;

// Records a library request (when asked to) and says whether an armed
// fault fails it.
bool BeforeLibraryRequest(State* state, uint32_t function, const uint8_t* buffer,
                          uint32_t inputLength);
// Applies an armed reply change to an answered library request.
void AfterLibraryRequest(State* state, uint32_t function, uint8_t* buffer, uint32_t size);
// One of root's IOCTL_STANDIN_* requests.
Outcome StandinRequest(State* state, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                       uint32_t outputLength, const VaultHooks& hooks);
#else
inline constexpr bool Built = false;

inline bool BeforeLibraryRequest(State*, uint32_t, const uint8_t*, uint32_t) {
    return false;
}
inline void AfterLibraryRequest(State*, uint32_t, uint8_t*, uint32_t) {}
inline Outcome StandinRequest(State*, uint32_t, uint8_t*, uint32_t, uint32_t, const VaultHooks&) {
    return {false, 0};
}
#endif

} // namespace tv::standin::controls
