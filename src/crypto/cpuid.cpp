/*
 * Tells which instruction sets the processor offers by putting CPUID queries through one
 * replaceable function pointer; each check reads the highest standard leaf from leaf 0 before it
 * relies on a later leaf.
 */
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

int32_t HasAesInstructions() {
    const CpuidFunction cpuid = CpuidReader.load(std::memory_order_relaxed);
    const CpuidResult vendor = cpuid(0);
    // "GenuineIntel" in EBX, EDX, ECX, four characters each, first in the low byte.
    if (vendor.ebx != 0x756E6547 || vendor.edx != 0x49656E69 || vendor.ecx != 0x6C65746E) {
        return 0;
    }
    return ProcessorHasAes() ? 1 : 0;
}

int32_t HasShaInstructions() {
    const CpuidFunction cpuid = CpuidReader.load(std::memory_order_relaxed);
    // A highest leaf of 7 or more also proves that leaf 1 exists, so one test covers both reads
    // below.
    if (cpuid(0).eax < 7) {
        return 0;
    }
    const bool sse41 = ((cpuid(1).ecx >> 19) & 1) != 0;
    const bool sha = ((cpuid(7).ebx >> 29) & 1) != 0;
    return sse41 && sha ? 1 : 0;
}
