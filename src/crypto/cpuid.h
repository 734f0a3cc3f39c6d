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
