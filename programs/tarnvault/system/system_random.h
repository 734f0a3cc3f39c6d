// The system's random generator, for the key material of the vaults the
// tool makes. One implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv::cli {

// Fills `buffer` with `length` bytes; false when the system gives none.
bool SystemRandom(uint8_t* buffer, size_t length);

} // namespace tv::cli
