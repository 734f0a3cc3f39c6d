// The two implementations of the four AES operations: the library's own form
// records, which the crypto tests and the benchmarks both run over.
#pragma once

#include "crypto/aes_forms.h"
#include "crypto/aes_ni.h"
#include "crypto/aes_select.h"
#include "crypto/aes_table.h"
#include "crypto/cipher_context.h"
#include "crypto/cpuid.h"

#include <cstdint>
#include <ostream>

inline void PrintTo(const AesForm& form, std::ostream* os) {
    *os << form.name << " form";
}

namespace tv::test {

using ::AesForm;
inline const AesForm& TableForm = AesTableForm;
inline const AesForm& ProcessorForm = AesProcessorForm;
// Both forms, table first: the benchmarks take a form by its index here.
inline const AesForm AesForms[2] = {AesTableForm, AesProcessorForm};

// Both schedules of one key set the way the library sets them: encryption
// first, the decryption schedule directly behind it.
inline void SetKeys(const AesForm& form, const uint8_t* key, uint32_t keyLength,
                    VaultCipherContext* context) {
    form.setEncryptKey(key, keyLength, &context->EncryptSchedule);
    form.setDecryptKey(key, keyLength, &context->DecryptSchedule);
}

} // namespace tv::test
