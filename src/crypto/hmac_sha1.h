// HMAC-SHA-1 (RFC 2104) in one call.
#pragma once

#include <cstdint>

void HmacSha1(const uint8_t* key, int32_t keyLength, const uint8_t* data, uint32_t dataLength,
              uint8_t mac[20]);

// The inner padded key of RFC 2104: the key (its SHA-1 digest when it is
// longer than one block) XOR 0x36, filled out with 0x36 to 64 bytes. XOR
// each byte with HmacInnerToOuter for the outer padded key.
void HmacInnerPad(const uint8_t* key, uint32_t keyLength, uint8_t pad[64]);
constexpr uint8_t HmacInnerToOuter = 0x36 ^ 0x5C;
