// The two forms of AES as records, beside the four entry points: the table
// form runs on every x86-64, the processor form uses the AES instructions.
// Both compute the same cipher; a schedule serves only the form that built
// it. The entry points hold the selected form's operations; the records
// are for code that names a form (the driver stand-ins, the tests, the
// benchmarks) and for runs of the whitened mode.
#pragma once

#include "aes.h"
#include "cipher_context.h"

#include <cstddef>
#include <cstdint>

struct AesForm {
    const char* name;
    AesSetKeyFunction setEncryptKey;
    AesSetKeyFunction setDecryptKey;
    AesBlockFunction encryptBlock;
    AesBlockFunction decryptBlock;
    AesWhitenedRunFunction whitenedEncrypt;
    AesWhitenedRunFunction whitenedDecrypt;
    bool processor; // runs only where ProcessorHasAes
};

extern const AesForm AesTableForm;
extern const AesForm AesProcessorForm;

// The form that the entry points designate now.
const AesForm& CurrentAesForm();

// The counter-whitened mode over whole blocks of a context keyed through
// the entry points, byte for byte WhitenedEncrypt and WhitenedDecrypt, in
// the selected form's run: the processor form interleaves eight blocks.
void WhitenedEncryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context);
void WhitenedDecryptBlocks(uint8_t* buffer, size_t blocks, uint64_t counter,
                           const VaultCipherContext* context);
