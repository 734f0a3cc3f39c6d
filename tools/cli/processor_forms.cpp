// Which AES and SHA-1 forms the library uses on this processor. The library
// tells no caller, so the tool reads the processor's feature bits itself and
// applies the library's documented choice: AES instructions on an Intel
// processor that has them, SHA instructions where both they and SSE4.1 are.
#include "processor_forms.h"

#include <cpuid.h>

namespace cli {

namespace {

struct Registers {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

Registers Cpuid(unsigned leaf) {
    Registers r;
    __cpuid_count(leaf, 0, r.Eax, r.Ebx, r.Ecx, r.Edx);
    return r;
}

bool Bit(unsigned word, unsigned bit) {
    return ((word >> bit) & 1u) != 0;
}

} // namespace

std::string ProcessorForms() {
    const Registers vendor = Cpuid(0);
    // "GenuineIntel" in EBX, EDX, ECX.
    const bool intel =
        vendor.Ebx == 0x756E6547 && vendor.Edx == 0x49656E69 && vendor.Ecx == 0x6C65746E;
    const bool aesInstructions = vendor.Eax >= 1 && Bit(Cpuid(1).Ecx, 25);
    const bool shaInstructions = vendor.Eax >= 7 && Bit(Cpuid(1).Ecx, 19) && Bit(Cpuid(7).Ebx, 29);
    std::string aes = "AES: the table form";
    if (aesInstructions && intel) {
        aes = "AES: the processor's AES instructions";
    } else if (aesInstructions) {
        aes += " (the library uses AES instructions on Intel processors only)";
    }
    return aes +
           "; SHA-1: " + (shaInstructions ? "the processor's SHA instructions" : "the plain form");
}

} // namespace cli
