// Making, opening and re-wrapping a header's KeyBlock under a password.
#pragma once

#include "tarnvault.h"

#include "../platform/platform.h"
#include "cipher.h"
#include "../format/key_block.h"
#include "../format/vault_header.h"

#include <cstdint>

// Each of these answers in the table of the export that returns it as it
// stands, so each is that export's own status.

// CreateDisk's table.
enum : uint32_t {
    BuildOk = TV_CREATE_OK,
    BuildNoPassword = TV_CREATE_NO_PASSWORD,
    BuildPasswordTooShort = TV_CREATE_PASSWORD_TOO_SHORT,
    BuildNoContext = TV_CREATE_NO_MEMORY,
    BuildNoRandomness = TV_CREATE_NO_RANDOMNESS, // GUID, its text or the system generator failed
};
// `header` is zero-filled with Magic, Version and HeaderSize set. With a
// context place, the context (keyed with the password key) passes to the caller.
uint32_t BuildVaultHeader(uint8_t* header, const WCHAR* password, uint64_t diskSize,
                          VaultCipherContext** contextPlace);

// MountDisk's table, with OpenKeyBlock's answers; ChangeVaultPassword maps
// them to its own.
enum : uint32_t {
    UnlockNoContext = TV_MOUNT_BAD_LETTER_OR_NO_MEMORY,
};
// OpenKeyBlock in a context of its own, which it wipes and frees: deciphers
// the KeyBlock in place, whatever the result.
uint32_t UnlockVaultHeader(uint8_t* header, const WCHAR* password);

// ChangeVaultPassword's table.
enum : uint32_t {
    RewrapOk = TV_CHANGE_OK,
    RewrapNoContext = TV_CHANGE_NO_MEMORY,
};
uint32_t RewrapVaultHeader(uint8_t* header, const WCHAR* newPassword);
