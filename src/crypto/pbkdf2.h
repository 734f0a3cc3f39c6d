// PBKDF2 with HMAC-SHA-1 (RFC 2898, section 5.2), and the vault's fixed use of it.
#pragma once

#include "../platform/platform.h"

#include <cstdint>

void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                    uint32_t saltLength, uint32_t iterations, uint8_t* key, uint32_t keyLength);
// One 20-byte output block T(index), index 1 to 255.
void Pbkdf2Block(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                 uint32_t saltLength, uint32_t iterations, uint8_t block[20], uint8_t index);

constexpr uint32_t VaultKeyIterations = 2000;
constexpr uint32_t VaultSaltLength = 64;
constexpr uint32_t PasswordKeyLength = 32;

// The password key of a vault: the password's UTF-16 code units, low byte
// first, without the terminator; the 64-byte salt; 2000 iterations; 32 bytes.
void DeriveVaultKey(const WCHAR* password, const uint8_t salt[64], uint8_t key[32]);
