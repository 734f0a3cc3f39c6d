#include "cipher_key.h"

void SetCipherKey(const uint8_t key[32], VaultCipherContext* context) {
    // Encryption first: the processor form derives the decryption schedule
    // from the encryption schedule in front of it.
    AesSetEncryptKey(key, 32, &context->EncryptSchedule);
    AesSetDecryptKey(key, 32, &context->DecryptSchedule);
}
