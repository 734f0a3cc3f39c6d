// The two implementations of the four AES operations, as one table that the
// crypto tests and the benchmarks both run over.
#pragma once

#include "crypto/aes_ni.h"
#include "crypto/aes_select.h"
#include "crypto/aes_table.h"
#include "crypto/cipher_context.h"

#include <cstdint>
#include <ostream>

namespace tvc {

// Whether this processor can run the processor form at all (the AES feature
// bit, whatever the vendor): the selection rule is tested separately.
inline bool ProcessorHasAesInstructions() {
    if (ReadCpuid(0).eax < 1) {
        return false;
    }
    return ((ReadCpuid(1).ecx >> 25) & 1) != 0;
}

// One of the two implementations of the four AES operations.
struct AesForm {
    const char* name;
    AesSetKeyFunction setEncryptKey;
    AesSetKeyFunction setDecryptKey;
    AesBlockFunction encryptBlock;
    AesBlockFunction decryptBlock;
    bool processor;
};

inline void PrintTo(const AesForm& form, std::ostream* os) {
    *os << form.name << " form";
}

inline constexpr AesForm TableForm{"Table",
                                   AesTableSetEncryptKey,
                                   AesTableSetDecryptKey,
                                   AesTableEncryptBlock,
                                   AesTableDecryptBlock,
                                   false};
inline constexpr AesForm ProcessorForm{"Processor",       AesNiSetEncryptKey, AesNiSetDecryptKey,
                                       AesNiEncryptBlock, AesNiDecryptBlock,  true};
// Both forms, table first: the benchmarks take a form by its index here.
inline constexpr AesForm AesForms[2] = {TableForm, ProcessorForm};

// Both schedules of one key set the way the library sets them: encryption
// first, the decryption schedule directly behind it.
inline void SetKeys(const AesForm& form, const uint8_t* key, uint32_t keyLength,
                    VaultCipherContext* context) {
    form.setEncryptKey(key, keyLength, &context->EncryptSchedule);
    form.setDecryptKey(key, keyLength, &context->DecryptSchedule);
}

} // namespace tvc
