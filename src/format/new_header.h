// A new vault's header, made on buffers the caller owns from key material
// the caller has drawn: the library's creation and the tool's make it here,
// so the two write the same bytes. Nothing here allocates or calls the
// system.
#pragma once

#include "../crypto/cipher_context.h"
#include "vault_header.h"
#include "vault_key.h"

#include <cstdint>

// The VaultId text: 38 UTF-16 characters and their NUL; the field's last 2
// bytes stay zero.
constexpr uint32_t VaultIdTextBytes = 39 * 2;
static_assert(VaultIdTextBytes + 2 == sizeof(VaultHeader::VaultId), "VaultId room");

// Zero-fills the header and sets Magic, Version and HeaderSize.
void StartVaultHeader(uint8_t header[VaultHeaderSize]);

// With VaultKey and Salt already drawn into the started header: writes
// DiskSize and its copy, the VaultId text and the check value, keys
// `context` with the password key (left in `passwordKey` for the caller to
// wipe) and seals the KeyBlock. `password`: UTF-16LE bytes without the
// terminator.
void FinishVaultHeader(uint8_t header[VaultHeaderSize], uint64_t diskSize,
                       const uint8_t vaultIdText[VaultIdTextBytes], const uint8_t* password,
                       uint32_t passwordLength, uint8_t passwordKey[PasswordKeyLength],
                       VaultCipherContext* context);

// An opened header (its KeyBlock in clear) for a larger disk: the new size
// and its copy in the KeyBlock, sealed again under the context's key.
void ResizeVaultHeader(uint8_t header[VaultHeaderSize], uint64_t diskSize,
                       const VaultCipherContext* context);
