// The served disk's sectors: the vault's data area (its offsets and
// counters as creation gives them), enciphered with the whitened mode under
// the vault's key.
#pragma once

#include "crypto/aes_forms.h"
#include "crypto/cipher_context.h"
#include "crypto/cpuid.h"
#include "format/data_area.h"

#include <cstddef>
#include <cstdint>

namespace tv::standin {

constexpr uint32_t SectorBytes = VaultSectorSize;
constexpr uint64_t DataAreaOffset = VaultSectorOffset(0);

// The key of one mounted disk, in a locked cipher context, with the form of
// AES whose schedules it holds and whose run of the whitened mode serves it.
struct DiskCipher {
    VaultCipherContext* Context;
    const AesForm* Form;
};

// The one probe: the processor form serves the disk wherever the processor
// has the AES instructions, whoever made it.
using ::ProcessorHasAes;

// Keys the cipher in the processor form or the table form; false when no
// locked context could be had. The caller wipes vaultKey.
bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32], bool useProcessor);
// Wipes and frees the context.
void CloseDiskCipher(DiskCipher* cipher);

void EncipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);
void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);

} // namespace tv::standin
