// A processor played for the form selections: CpuidReader pointed at
// SimulatedCpuid answers from SimulatedProcessorNow.
#pragma once

#include "crypto/cpuid.h"

#include <cstdint>
#include <cstring>

namespace tv::test {

struct SimulatedProcessor {
    const char* vendor; // 12 characters
    uint32_t highestFunction;
    uint32_t leafOneEcx;
    uint32_t leafSevenEbx = 0;
};

inline SimulatedProcessor SimulatedProcessorNow;
inline int SimulatedLeafOneReads = 0;

inline CpuidResult SimulatedCpuid(uint32_t leaf) {
    const SimulatedProcessor& p = SimulatedProcessorNow;
    CpuidResult r{};
    if (leaf == 0) {
        r.eax = p.highestFunction;
        std::memcpy(&r.ebx, p.vendor, 4);
        std::memcpy(&r.edx, p.vendor + 4, 4);
        std::memcpy(&r.ecx, p.vendor + 8, 4);
    } else if (leaf == 1) {
        ++SimulatedLeafOneReads;
        r.ecx = p.leafOneEcx;
    } else if (leaf == 7) {
        r.ebx = p.leafSevenEbx;
    }
    return r;
}

// Points CpuidReader at `processor`.
inline void Simulate(const SimulatedProcessor& processor) {
    SimulatedProcessorNow = processor;
    CpuidReader.store(SimulatedCpuid);
}

} // namespace tv::test
