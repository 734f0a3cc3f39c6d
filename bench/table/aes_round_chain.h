#pragma once

#include <cstdint>

// One AES-256 encryption as 14 dependent AES rounds, from 15 round keys.
void AesRoundChain256(const uint8_t* roundKeys, const uint8_t in[16], uint8_t out[16]);
