// The served disk's sectors: the vault's data area (its offsets and
// counters as creation gives them), enciphered with the whitened mode under
// the vault's key.
#pragma once

#include "crypto/cipher_context.h"
#include "vault/data_area.h"

#include <cstddef>
#include <cstdint>

namespace standin {

constexpr uint32_t SectorBytes = VaultSectorSize;
constexpr uint64_t DataAreaOffset = VaultSectorOffset(0);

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
