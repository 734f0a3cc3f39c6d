// The table form of AES: 32-bit table lookups, straight-line code.
#pragma once

#include "aes.h"

uint32_t AesTableSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
uint32_t AesTableSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
uint32_t AesTableEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);
uint32_t AesTableDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);

// The whitened mode one block at a time with the table form.
void AesTableWhitenedEncrypt(uint8_t* data, size_t blocks, uint64_t counter,
                             const AesKeySchedule* schedule);
void AesTableWhitenedDecrypt(uint8_t* data, size_t blocks, uint64_t counter,
                             const AesKeySchedule* schedule);
