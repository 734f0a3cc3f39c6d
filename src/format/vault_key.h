// The password key of a vault: PBKDF2-HMAC-SHA-1 over the password's UTF-16
// code units, low byte first, without the terminator, and the header's salt.
// These parameters are part of the file format: other values open no vault.
#pragma once

#include "tarnvault.h"

#include <cstdint>

constexpr uint32_t VaultKeyIterations = 2000;
constexpr uint32_t VaultSaltLength = 64;
constexpr uint32_t PasswordKeyLength = 32;

// `password` is the password's bytes as they travel: UTF-16LE, no terminator.
void DerivePasswordKey(const uint8_t* password, uint32_t passwordLength,
                       const uint8_t salt[VaultSaltLength], uint8_t key[PasswordKeyLength]);

// A NUL-terminated password as those bytes: its code units lie in memory low
// byte first. The length is twice the code units before the terminator.
inline const uint8_t* PasswordBytes(const TvChar16* password) {
    return reinterpret_cast<const uint8_t*>(password);
}
uint32_t PasswordByteLength(const TvChar16* password);

// The same for a NUL-terminated password.
void DeriveVaultKey(const TvChar16* password, const uint8_t salt[VaultSaltLength],
                    uint8_t key[PasswordKeyLength]);
