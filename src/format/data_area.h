// The data area of a vault file: the disk's sectors in order behind the
// header's 512 bytes, each enciphered with the whitened mode at its own
// starting counter.
#pragma once

#include "../crypto/cipher_context.h"
#include "vault_header.h"

#include <cstddef>
#include <cstdint>

constexpr uint32_t VaultBlocksPerSector = VaultSectorSize / 16;

constexpr uint64_t VaultSectorOffset(uint64_t sector) {
    return VaultDataOffset + uint64_t(VaultSectorSize) * sector;
}

// Sector k starts at counter 32k - 31 modulo 2^64: the whole file read as one
// run of blocks in which the block at file offset F takes F/16 - 63. A run of
// sectors is therefore one run of blocks with consecutive counters.
constexpr uint64_t VaultSectorCounter(uint64_t sector) {
    return sector * VaultBlocksPerSector - 31;
}
static_assert(VaultSectorCounter(0) == 0xFFFFFFFFFFFFFFE1u && VaultSectorCounter(1) == 1 &&
                  VaultSectorCounter(2) == 33,
              "sector counters");
static_assert(VaultSectorCounter(3) == VaultSectorOffset(3) / 16 - 63, "one run of blocks");

// What creation writes into sectors firstSector onwards: zero sectors
// enciphered under the context (the password key) at their counters, into
// `data`, which holds `sectors` sectors. One sector or many, the bytes are
// the same.
void MakeZeroSectors(uint8_t* data, uint64_t firstSector, size_t sectors,
                     const VaultCipherContext* context);
