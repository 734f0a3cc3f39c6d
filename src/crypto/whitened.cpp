// The counter-whitened block mode. The active form is read afresh for every
// block, so a block always goes to the form currently selected.
#include "whitened.h"

#include "whitening.h"

void WhitenedEncrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    // The division drops a partial block: a length of 44 gives two blocks, at counter and counter
    // + 1, and bytes 32 to 43 keep their values.
    WhitenedRun(buffer, length / 16, counter, &context->EncryptSchedule,
                [](uint8_t* block, const AesKeySchedule* schedule) {
                    AesEncryptBlock(block, block, schedule);
                });
}

void WhitenedDecrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    // The counter runs upwards here too: XOR undoes itself, so each block needs the same counter
    // it was enciphered with, and just the AES schedule differs.
    WhitenedRun(buffer, length / 16, counter, &context->DecryptSchedule,
                [](uint8_t* block, const AesKeySchedule* schedule) {
                    AesDecryptBlock(block, block, schedule);
                });
}

void WhitenedEncryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context) {
    // The form is looked up once per call, so the whole run stays with it. The size is a count of
    // blocks, not bytes.
    CurrentAesForm().whitenedEncrypt(buffer, blocks, counter, &context->EncryptSchedule);
}

void WhitenedDecryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context) {
    CurrentAesForm().whitenedDecrypt(buffer, blocks, counter, &context->DecryptSchedule);
}
