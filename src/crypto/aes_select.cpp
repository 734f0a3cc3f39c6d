// The probe for the processor's AES instructions and the choice of form.
#include "aes_select.h"

#include "aes.h"
#include "aes_forms.h"

int32_t HasAesInstructions() {
    const CpuidFunction cpuid = CpuidReader.load(std::memory_order_relaxed);
    const CpuidResult vendor = cpuid(0);
    // "GenuineIntel" in EBX, EDX, ECX, four characters each, first in the low byte.
    if (vendor.ebx != 0x756E6547 || vendor.edx != 0x49656E69 || vendor.ecx != 0x6C65746E) {
        return 0;
    }
    return ProcessorHasAes() ? 1 : 0;
}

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
