// Reading the processor's CPUID answers, for the choice of the AES and SHA-1
// forms.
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

// Whether the processor can run the AES instructions at all: CPUID leaf 1
// exists and reports them (ECX bit 25), whoever made the processor. The
// library's own choice of form asks more (HasAesInstructions); the driver
// stand-ins, the benchmarks and the tests ask this.
bool ProcessorHasAes();

// The library's choice of forms, which the command-line tool reports too.
// 1 when the processor is "GenuineIntel", has a standard function above 0
// and reports the AES instructions (CPUID.1:ECX bit 25); else 0.
int32_t HasAesInstructions();
// 1 when CPUID leaf 7 reports the SHA extension (EBX bit 29) and leaf 1
// reports SSE4.1 (ECX bit 19); else 0. The vendor plays no part.
int32_t HasShaInstructions();
