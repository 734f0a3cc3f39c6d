// The two forms of the SHA-1 compression function and the choice between
// them: the plain form runs on every x86-64, the processor form uses the SHA
// instruction set extension. Both give the same chaining values for every
// block.
#pragma once

#include "cpuid.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Working storage of one compression stream. The plain form keeps its
// 16-word message schedule here; the caller wipes it once after a run of
// compressions rather than after each one.
struct Sha1Schedule {
    uint32_t ring[16];
};

// Compresses `count` consecutive 64-byte blocks into `hash`.
using Sha1CompressFunction = void (*)(uint32_t hash[5], const uint8_t* blocks, size_t count,
                                      Sha1Schedule* schedule);
// Two independent compressions of one block each: side by side where that
// hides the instructions' latency (the processor form), else one after the
// other.
using Sha1CompressPairFunction = void (*)(uint32_t hashA[5], const uint8_t* blockA,
                                          uint32_t hashB[5], const uint8_t* blockB,
                                          Sha1Schedule schedules[2]);

struct Sha1Form {
    const char* name;
    Sha1CompressFunction compress;
    Sha1CompressPairFunction compressPair;
    bool usesSchedule; // false: the schedule argument is never written
};

// Wipes the first `count` schedules after a run of compressions, where the
// form has written them.
void Sha1WipeSchedules(const Sha1Form& form, Sha1Schedule* schedules, size_t count);

extern const Sha1Form Sha1PlainForm;
// Only on a processor for which HasShaInstructions says yes.
extern const Sha1Form Sha1ProcessorForm;

// Probes the processor and makes the form that suits it the active one.
void SelectSha1Form();
// The active form, selected on first use. Tests may store a form here to
// force it (the plain form runs everywhere); null makes the next use probe.
extern std::atomic<const Sha1Form*> Sha1ActiveForm;
const Sha1Form& CurrentSha1Form();
