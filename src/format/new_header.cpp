/*
 * Builds a header in two steps, between which the caller draws salt and key, and reseals an opened
 * one for a new size. Sealing comes last, as it enciphers the KeyBlock in place.
 */
#include "new_header.h"

#include "crc32.h"
#include "key_block.h"

#include <cstring>

namespace {

VaultHeader* AsHeader(uint8_t* header) {
    return reinterpret_cast<VaultHeader*>(header);
}

} // namespace

void StartVaultHeader(uint8_t header[VaultHeaderSize]) {
    std::memset(header, 0, VaultHeaderSize);
    VaultHeader* h = AsHeader(header);
    h->Magic = VaultMagic;
    h->Version = VaultVersion;
    h->HeaderSize = VaultHeaderSize;
}

void FinishVaultHeader(uint8_t header[VaultHeaderSize], uint64_t diskSize,
                       const uint8_t vaultIdText[VaultIdTextBytes], const uint8_t* password,
                       uint32_t passwordLength, uint8_t passwordKey[PasswordKeyLength],
                       VaultCipherContext* context) {
    VaultHeader* h = AsHeader(header);
    // Derives from the header's salt, so that must already be drawn.
    KeyWithPassword(*h, password, passwordLength, passwordKey, context);
    // Must precede sealing, which enciphers the first 20 bytes of VaultKey.
    h->CheckValue = Crc32(h->VaultKey);
    h->DiskSize = diskSize;
    h->DiskSizeCopy = diskSize;
    std::memset(h->VaultId, 0, sizeof h->VaultId);
    std::memcpy(h->VaultId, vaultIdText, VaultIdTextBytes);
    SealKeyBlock(header, context);
}

void ResizeVaultHeader(uint8_t header[VaultHeaderSize], uint64_t diskSize,
                       const VaultCipherContext* context) {
    VaultHeader* h = AsHeader(header);
    // CheckValue stays right, since VaultKey does not change.
    h->DiskSize = diskSize;
    h->DiskSizeCopy = diskSize;
    SealKeyBlock(header, context);
}
