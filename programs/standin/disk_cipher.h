// The served disk's sectors: the vault's data area (its offsets and
// counters as creation gives them), enciphered with the whitened mode under
// the vault's key.
#pragma once

#include "crypto/cipher_context.h"
#include "crypto/cpuid.h"
#include "format/data_area.h"

#include <cstddef>
#include <cstdint>

namespace tv::standin {

// The key of one mounted disk, in a locked cipher context whose schedules
// are the active AES form's.
struct DiskCipher {
    VaultCipherContext* Context;
};

// The stand-in serves with the processor form wherever the processor has
// the AES instructions, whoever made it. This makes that the active form;
// it runs once at start-up, before any key is set, and the library's own
// choice never moves the form back (it only ever makes it the processor's).
void SelectServingAesForm();

// Keys the cipher in the active form; false when no locked context could be
// had. The caller wipes vaultKey.
bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32]);
// Wipes and frees the context.
void CloseDiskCipher(DiskCipher* cipher);

void EncipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);
void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector, size_t sectors);

} // namespace tv::standin
