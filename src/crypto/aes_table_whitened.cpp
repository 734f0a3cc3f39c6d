// The whitened mode over a run of blocks in the table form, which gains
// nothing from interleaving: one block after the other.
#include "aes_table.h"

#include "whitening.h"

void AesTableWhitenedEncrypt(uint8_t* data, size_t blocks, uint64_t counter,
                             const AesKeySchedule* schedule) {
    WhitenedRun(data, blocks, counter, schedule, [](uint8_t* block, const AesKeySchedule* s) {
        AesTableEncryptBlock(block, block, s);
    });
}

void AesTableWhitenedDecrypt(uint8_t* data, size_t blocks, uint64_t counter,
                             const AesKeySchedule* schedule) {
    WhitenedRun(data, blocks, counter, schedule, [](uint8_t* block, const AesKeySchedule* s) {
        AesTableDecryptBlock(block, block, s);
    });
}
