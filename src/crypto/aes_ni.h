// The processor form of AES, with the AES instruction set extension. Only
// call these on a processor that has it (HasAesInstructions).
#pragma once

#include "aes.h"

uint32_t AesNiSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
// Builds the decryption schedule from the encryption schedule that lies
// immediately before `schedule` in memory; `key` is not read.
uint32_t AesNiSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
uint32_t AesNiEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);
uint32_t AesNiDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);
