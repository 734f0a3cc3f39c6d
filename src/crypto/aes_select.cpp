// The choice of AES form; the probe it asks is in cpuid.cpp.
#include "aes_select.h"

#include "aes.h"
#include "aes_forms.h"

void SelectAesForm() {
    if (HasAesInstructions() != 1) {
        return;
    }
    // Every call stores the same four values on a given processor, and the
    // form is settled before any schedule is built, so relaxed stores suffice.
    const AesForm& form = AesProcessorForm;
    AesEncryptBlock.store(form.encryptBlock, std::memory_order_relaxed);
    AesDecryptBlock.store(form.decryptBlock, std::memory_order_relaxed);
    AesSetEncryptKey.store(form.setEncryptKey, std::memory_order_relaxed);
    AesSetDecryptKey.store(form.setDecryptKey, std::memory_order_relaxed);
}
