// The counter-whitened block mode. The entry points are read afresh for
// every block, so a block always goes to the form currently selected.
#include "whitened.h"

#include "whitening.h"

void WhitenedEncrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    WhitenedRun(buffer, length / 16, counter, &context->EncryptSchedule,
                [](uint8_t* block, const AesKeySchedule* schedule) {
                    AesEncryptBlock.load(std::memory_order_relaxed)(block, block, schedule);
                });
}

void WhitenedDecrypt(uint8_t* buffer, uint32_t length, uint64_t counter,
                     const VaultCipherContext* context) {
    WhitenedRun(buffer, length / 16, counter, &context->DecryptSchedule,
                [](uint8_t* block, const AesKeySchedule* schedule) {
                    AesDecryptBlock.load(std::memory_order_relaxed)(block, block, schedule);
                });
}
