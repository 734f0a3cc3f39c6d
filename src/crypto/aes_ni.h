// The processor form of AES, with the AES instruction set extension. Only
// call these on a processor that has it (ProcessorHasAes).
#pragma once

#include "aes.h"

#include <cstddef>

uint32_t AesNiSetEncryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
// Builds the decryption schedule from the key, like the table form, and
// writes nothing but `schedule`: the equivalent inverse cipher in forward
// order, so it only serves this form's block operations.
uint32_t AesNiSetDecryptKey(const uint8_t* key, uint32_t keyLength, AesKeySchedule* schedule);
uint32_t AesNiEncryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);
uint32_t AesNiDecryptBlock(const uint8_t* in, uint8_t* out, const AesKeySchedule* schedule);

// The whitened mode over a run of blocks, eight interleaved at a time.
void AesNiWhitenedEncrypt(uint8_t* data, size_t blocks, uint64_t counter,
                          const AesKeySchedule* schedule);
void AesNiWhitenedDecrypt(uint8_t* data, size_t blocks, uint64_t counter,
                          const AesKeySchedule* schedule);
