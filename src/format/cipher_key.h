// Keying a cipher context: both schedules of one AES-256 key.
#pragma once

#include "../crypto/cipher_context.h"

#include <cstdint>

// Through the AES entry points, so the schedules are in the selected form.
void SetCipherKey(const uint8_t key[32], VaultCipherContext* context);
