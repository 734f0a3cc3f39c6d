// Making, opening and re-wrapping a header's KeyBlock under a password.
#pragma once

#include "../platform/platform.h"
#include "cipher.h"
#include "vault_header.h"

#include <cstdint>

// CRC-32/ISO-HDLC over exactly 32 bytes.
uint32_t Crc32(const uint8_t data[32]);

enum : uint32_t {
    BuildOk = 0,
    BuildNoPassword = 1,
    BuildPasswordTooShort = 2,
    BuildNoContext = 3,
    BuildNoRandomness = 10, // GUID, its text or the system generator failed
};
// `header` is zero-filled with Magic, Version and HeaderSize set. With a
// context place, the context (keyed with the password key) passes to the caller.
uint32_t BuildVaultHeader(uint8_t* header, const WCHAR* password, uint64_t diskSize,
                          VaultCipherContext** contextPlace);

enum : uint32_t {
    UnlockOk = 0,
    UnlockNoContext = 3,
    UnlockWrongPassword = 7,
    UnlockSizeMismatch = 11,
};
// Deciphers the KeyBlock in place, whatever the result.
uint32_t UnlockVaultHeader(uint8_t* header, const WCHAR* password);

enum : uint32_t {
    RewrapOk = 0,
    RewrapNoContext = 5,
};
uint32_t RewrapVaultHeader(uint8_t* header, const WCHAR* newPassword);
