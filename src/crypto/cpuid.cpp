#include "cpuid.h"

#include <cpuid.h>

CpuidResult ReadCpuid(uint32_t leaf) {
    CpuidResult r{};
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::atomic<CpuidFunction> CpuidReader{ReadCpuid};

bool ProcessorHasAes() {
    const CpuidFunction cpuid = CpuidReader.load(std::memory_order_relaxed);
    return cpuid(0).eax >= 1 && ((cpuid(1).ecx >> 25) & 1) != 0;
}
