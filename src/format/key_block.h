// The rule of a header's KeyBlock, on buffers and contexts that the caller
// owns: keyed with the password key of the header's salt, whitened from
// counter 1 over its 44 bytes (so only its first 32 are enciphered), and
// right when the check value is the CRC-32 of the key and the size copy
// matches. Nothing here allocates or calls the system, so the driver
// stand-ins use it as the library does.
#pragma once

#include "tarnvault.h"

#include "../crypto/cipher_context.h"
#include "vault_header.h"
#include "vault_key.h"

#include <cstdint>

// MountDisk's table; the other users map them to their own.
enum : uint32_t {
    UnlockOk = TV_MOUNT_OK,
    UnlockWrongPassword = TV_MOUNT_WRONG_PASSWORD,
    UnlockSizeMismatch = TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH,
};

// `password`: UTF-16LE bytes without the terminator. Keys `context` with the
// password key, which is left in `passwordKey` for the caller to wipe.
void KeyWithPassword(const VaultHeader& header, const uint8_t* password, uint32_t passwordLength,
                     uint8_t passwordKey[PasswordKeyLength], VaultCipherContext* context);

// Enciphers the KeyBlock in place under the context's key.
void SealKeyBlock(uint8_t header[VaultHeaderSize], const VaultCipherContext* context);

// Keys `context` with the password key and deciphers the KeyBlock in place,
// whatever the result; after UnlockOk the header holds VaultKey in clear and
// the context the password key's schedules, both the caller's to wipe.
uint32_t OpenKeyBlock(uint8_t header[VaultHeaderSize], const uint8_t* password,
                      uint32_t passwordLength, VaultCipherContext* context);
