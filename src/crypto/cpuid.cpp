#include "cpuid.h"

#include <cpuid.h>

CpuidResult ReadCpuid(uint32_t leaf) {
    CpuidResult r{};
    __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

std::atomic<CpuidFunction> CpuidReader{ReadCpuid};
