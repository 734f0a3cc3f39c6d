// The counter-whitened block mode: each 16-byte block is XORed with the
// counter words (t, t + 1) before and after its AES operation.
#pragma once

#include "cipher_context.h"

#include <cstddef>
#include <cstdint>

// Transform the whole 16-byte blocks of buffer in place; block i takes
// counter + i. A trailing remainder below 16 bytes is left as it lies.
void WhitenedEncrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context);
void WhitenedDecrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context);

// The same mode over `blocks` whole blocks, byte for byte WhitenedEncrypt and
// WhitenedDecrypt, in the active form's own run: the processor form
// interleaves eight blocks.
void WhitenedEncryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context);
void WhitenedDecryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context);
