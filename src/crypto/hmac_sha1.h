// HMAC-SHA-1 (RFC 2104) in one call.
#pragma once

#include <cstdint>

void HmacSha1(const uint8_t* key, int32_t keyLength, const uint8_t* data, uint32_t dataLength,
              uint8_t mac[20]);
