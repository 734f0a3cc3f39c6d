// The locked cipher context that holds one key's two AES schedules.
#pragma once

#include "../crypto/cipher_context.h"

VaultCipherContext* AllocCipherContext();
void FreeCipherContext(VaultCipherContext* context);
void SetCipherKey(const uint8_t key[32], VaultCipherContext* context);
