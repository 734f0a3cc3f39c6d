// The probe for the processor's AES instructions and the choice of form.
#include "aes_select.h"

#include "aes.h"
#include "aes_ni.h"

int32_t HasAesInstructions() {
    const CpuidFunction cpuid = CpuidReader.load(std::memory_order_relaxed);
    const CpuidResult vendor = cpuid(0);
    // "GenuineIntel" in EBX, EDX, ECX, four characters each, first in the low byte.
    if (vendor.ebx != 0x756E6547 || vendor.edx != 0x49656E69 || vendor.ecx != 0x6C65746E) {
        return 0;
    }
    if (vendor.eax == 0) {
        return 0;
    }
    const CpuidResult features = cpuid(1);
    return (features.ecx >> 25) & 1;
}

void SelectAesForm() {
    if (HasAesInstructions() != 1) {
        return;
    }
    // Every call stores the same four values on a given processor, and the
    // form is settled before any schedule is built, so relaxed stores suffice.
    AesEncryptBlock.store(AesNiEncryptBlock, std::memory_order_relaxed);
    AesDecryptBlock.store(AesNiDecryptBlock, std::memory_order_relaxed);
    AesSetEncryptKey.store(AesNiSetEncryptKey, std::memory_order_relaxed);
    AesSetDecryptKey.store(AesNiSetDecryptKey, std::memory_order_relaxed);
}
