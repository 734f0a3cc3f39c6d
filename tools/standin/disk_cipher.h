// The served disk's data format: disk sector k lies at file offset
// 512 + 512·k, enciphered with the whitened mode under the vault's key,
// starting counter 32·k − 31 modulo 2^64 (the counters that creation gives
// the sector), one counter per 16-byte block. A run of sectors is therefore
// one run of blocks with consecutive counters.
#pragma once

#include "crypto/cipher_context.h"

#include <cstddef>
#include <cstdint>

namespace standin {

constexpr uint32_t SectorBytes = 512;
constexpr uint64_t DataAreaOffset = 512;

constexpr uint64_t SectorCounter(uint64_t sector) {
    return sector * 32 - 31;
}
static_assert(SectorCounter(0) == 0xFFFFFFFFFFFFFFE1u && SectorCounter(1) == 1 &&
                  SectorCounter(2) == 33,
              "sector counters as creation sets them");

// The key of one mounted disk, in a locked cipher context. With Processor
// set its schedules are in the processor form and only the processor code
// here may use them; otherwise the library's block mode does.
struct DiskCipher {
    VaultCipherContext* Context;
    bool Processor;
};

// True when the processor has the AES instructions, whoever made it.
bool ProcessorHasAes();

// Keys the cipher; false when no locked context could be had. The caller
// wipes vaultKey.
bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32], bool useProcessor);
// Wipes and frees the context.
void CloseDiskCipher(DiskCipher* cipher);

void EncipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);
void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);

// The processor form of the whitened mode, several blocks interleaved;
// byte for byte the library's WhitenedEncrypt and WhitenedDecrypt.
void WhitenedEncryptProcessor(uint8_t* data, size_t blocks, uint64_t counter,
                              const AesKeySchedule* schedule);
void WhitenedDecryptProcessor(uint8_t* data, size_t blocks, uint64_t counter,
                              const AesKeySchedule* schedule);

} // namespace standin
