// The choice of AES form; the probe it asks is in cpuid.cpp.
#include "aes_select.h"

#include "aes.h"
#include "aes_forms.h"

void SelectAesForm() {
    if (HasAesInstructions() != 1) {
        return;
    }
    // One store makes all four entry points the processor form's at once.
    AesActiveForm.store(&AesProcessorForm, std::memory_order_relaxed);
}

void SelectAesFormAnyVendor() {
    if (!ProcessorHasAes()) {
        return;
    }
    AesActiveForm.store(&AesProcessorForm, std::memory_order_relaxed);
}
