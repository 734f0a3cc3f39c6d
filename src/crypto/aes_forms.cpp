/*
 * Gathers each AES implementation's functions into one record and sends runs of whitened blocks
 * through the active record. Key setup must go through the same form as the later runs, because a
 * schedule serves only the form that built it.
 */
#include "aes_forms.h"

#include "aes_ni.h"
#include "aes_table.h"

const AesForm AesTableForm{"table",
                           AesTableSetEncryptKey,
                           AesTableSetDecryptKey,
                           AesTableEncryptBlock,
                           AesTableDecryptBlock,
                           AesTableWhitenedEncrypt,
                           AesTableWhitenedDecrypt,
                           false};

const AesForm AesProcessorForm{
    "processor",       AesNiSetEncryptKey,   AesNiSetDecryptKey,   AesNiEncryptBlock,
    AesNiDecryptBlock, AesNiWhitenedEncrypt, AesNiWhitenedDecrypt, true};

const AesForm& CurrentAesForm() {
    return AesEncryptBlock.load(std::memory_order_relaxed) == AesProcessorForm.encryptBlock
               ? AesProcessorForm
               : AesTableForm;
}

// Works in place on whole 16-byte blocks; block i is whitened with counter + i, so a split run
// must advance the counter by the blocks done.
void WhitenedEncryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context) {
    CurrentAesForm().whitenedEncrypt(buffer, blocks, counter, &context->EncryptSchedule);
}

void WhitenedDecryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context) {
    CurrentAesForm().whitenedDecrypt(buffer, blocks, counter, &context->DecryptSchedule);
}
