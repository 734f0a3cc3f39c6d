// Choosing between the two forms of AES.
#pragma once

#include <atomic>
#include <cstdint>

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};
// Executes CPUID for a leaf (subleaf 0). Replaceable so that tests can
// simulate other processors.
using CpuidFunction = CpuidResult (*)(uint32_t leaf);
extern std::atomic<CpuidFunction> CpuidReader;
CpuidResult ReadCpuid(uint32_t leaf);

// 1 when the processor is "GenuineIntel", has a standard function above 0
// and reports the AES instructions (CPUID.1:ECX bit 25); else 0.
int32_t HasAesInstructions();
// Points the four entry points at the processor form when it qualifies.
void SelectAesForm();
