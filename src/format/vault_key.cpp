/*
 * Both ways in, password bytes or NUL-terminated text, end in one PBKDF2 call with fixed
 * parameters, so the same password and salt give the same key.
 */
#include "vault_key.h"

#include "../crypto/pbkdf2.h"

void DerivePasswordKey(const uint8_t* password, uint32_t passwordLength,
                       const uint8_t salt[VaultSaltLength], uint8_t key[PasswordKeyLength]) {
    Pbkdf2HmacSha1(password, passwordLength, salt, VaultSaltLength, VaultKeyIterations, key,
                   PasswordKeyLength);
}

uint32_t PasswordByteLength(const TvChar16* password) {
    uint32_t units = 0;
    while (password[units] != 0) {
        ++units;
    }
    // Three code units give 6 bytes, a surrogate pair counts as 4, and an empty password gives 0.
    return 2 * units;
}

void DeriveVaultKey(const TvChar16* password, const uint8_t salt[VaultSaltLength],
                    uint8_t key[PasswordKeyLength]) {
    DerivePasswordKey(PasswordBytes(password), PasswordByteLength(password), salt, key);
}
