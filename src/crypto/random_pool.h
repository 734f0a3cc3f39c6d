// The random pool: entropy gathered into a 260-byte pool and stirred with
// the SHA-1 compression function.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes at most `wanted` bytes to the start of buffer and returns how many;
// at least one when wanted is above 0.
using EntropySource = uint32_t (*)(uint8_t* buffer, uint32_t wanted);

constexpr uint32_t RandomPoolSize = 260;

struct RandomPoolContext {
    uint8_t pool[RandomPoolSize];
    uint8_t output[RandomPoolSize];
    uint32_t position;
    EntropySource entropySource;
};
static_assert(offsetof(RandomPoolContext, output) == 260 &&
                  offsetof(RandomPoolContext, position) == 520,
              "RandomPoolContext field order");

void RandomPoolInit(EntropySource entropySource, RandomPoolContext* context);
void RandomPoolRead(uint8_t* buffer, uint32_t length, RandomPoolContext* context);
void RandomPoolEnd(RandomPoolContext* context);
void RandomPoolUpdate(RandomPoolContext* context);
void RandomPoolMix(uint8_t buffer[RandomPoolSize]);

// The library's entropy source: one read of the performance counter, at
// most 8 bytes of it, least significant first.
uint32_t PerformanceCounterEntropy(uint8_t* buffer, uint32_t wanted);
