/*
 * Zeroes the caller's buffer, then enciphers it in place.
 */
#include "data_area.h"

#include "../crypto/whitened.h"

#include <cstring>

void MakeZeroSectors(uint8_t* data, uint64_t firstSector, size_t sectors,
                     const VaultCipherContext* context) {
    std::memset(data, 0, sectors * VaultSectorSize);
    // Two sectors from sector 1 make one run of 64 blocks, counters 1 to 64.
    WhitenedEncryptBlocks(data, sectors * VaultBlocksPerSector, VaultSectorCounter(firstSector),
                          context);
}
