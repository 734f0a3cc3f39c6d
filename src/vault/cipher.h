// The locked cipher context that holds one key's two AES schedules, on the
// process heap.
#pragma once

#include "../crypto/cipher_context.h"
#include "../format/cipher_key.h"

VaultCipherContext* AllocCipherContext();
void FreeCipherContext(VaultCipherContext* context);
