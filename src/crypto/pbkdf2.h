// PBKDF2 with HMAC-SHA-1 (RFC 2898, section 5.2).
#pragma once

#include <cstdint>

void Pbkdf2HmacSha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                    uint32_t saltLength, uint32_t iterations, uint8_t* key, uint32_t keyLength);
// One 20-byte output block T(index), index 1 to 255.
void Pbkdf2Block(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                 uint32_t saltLength, uint32_t iterations, uint8_t block[20], uint8_t index);
