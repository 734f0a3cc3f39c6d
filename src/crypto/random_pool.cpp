// The random pool generator: entropy folded into a 260-byte pool, pool and
// output stirred with the SHA-1 compression function.
#include "random_pool.h"

#include "../base/wipe.h"
#include "../platform/platform.h"
#include "byte_order.h"
#include "sha1.h"

#include <cstring>

namespace {

// One SHA-1 digest; the pool size must stay a multiple of it, and 260 / 20 gives 13 steps.
constexpr uint32_t MixStep = 20;
constexpr uint32_t InitialMixPasses = 20;

} // namespace

// Stirs the buffer in place: each step overwrites 20 bytes that the next step takes as its
// chaining value, so the steps depend on their order. The first step chains from the old bytes 240
// to 259.
void RandomPoolMix(uint8_t buffer[RandomPoolSize]) {
    const Sha1Form& form = CurrentSha1Form();
    Sha1Context context;
    Sha1Schedule schedule;
    for (uint32_t i = 0; i < RandomPoolSize; i += MixStep) {
        // Chaining value: the 20 bytes before offset i, wrapping to the end.
        const uint32_t chain = (i + RandomPoolSize - MixStep) % RandomPoolSize;
        for (uint32_t w = 0; w < 5; ++w) {
            context.hash[w] = Load32Le(buffer + chain + 4 * w);
        }
        // Message block: 64 bytes from offset i, wrapping to the start.
        const uint32_t direct = RandomPoolSize - i < 64 ? RandomPoolSize - i : 64;
        // At i = 240 this takes 20 bytes from the end and 44 from the start, which earlier steps
        // have already rewritten.
        std::memcpy(context.block, buffer + i, direct);
        std::memcpy(context.block + direct, buffer, 64 - direct);
        form.compress(context.hash, context.block, 1, &schedule);
        for (uint32_t w = 0; w < 5; ++w) {
            Store32Le(buffer + i + 4 * w, context.hash[w]);
        }
    }
    Wipe(&context, sizeof context);
    Sha1WipeSchedules(form, &schedule, 1);
}

// The old pool, once mixed, becomes the new output, and the new pool is fresh entropy XOR the
// complement of the old pool. The position is left alone, so callers reset it.
void RandomPoolUpdate(RandomPoolContext* context) {
    std::memcpy(context->output, context->pool, RandomPoolSize);
    uint32_t filled = 0;
    // A source that gives 8 bytes at a time is called 33 times, the last time for 4. A source that
    // kept returning 0 would never let this end.
    while (filled < RandomPoolSize) {
        filled += context->entropySource(context->pool + filled, RandomPoolSize - filled);
    }
    // Must run before the output is mixed, while it is still a plain copy of the old pool.
    for (uint32_t k = 0; k < RandomPoolSize; ++k) {
        context->pool[k] ^= uint8_t(~context->output[k]);
    }
    RandomPoolMix(context->pool);
    RandomPoolMix(context->output);
}

void RandomPoolInit(EntropySource entropySource, RandomPoolContext* context) {
    Wipe(context, sizeof *context);
    context->entropySource = entropySource;
    RandomPoolUpdate(context);
    for (uint32_t pass = 0; pass < InitialMixPasses; ++pass) {
        RandomPoolMix(context->pool);
    }
    // The first update filled the output from a pool without entropy; this one replaces it with
    // output drawn from the stirred pool.
    RandomPoolUpdate(context);
    context->position = 0;
}

// The position stays below 260 between calls, so each pass copies something. From position 0, a
// request for 300 bytes takes 260, refreshes, then takes 40.
void RandomPoolRead(uint8_t* buffer, uint32_t length, RandomPoolContext* context) {
    while (length != 0) {
        const uint32_t available = RandomPoolSize - context->position;
        const uint32_t n = length < available ? length : available;
        std::memcpy(buffer, context->output + context->position, n);
        context->position += n;
        buffer += n;
        length -= n;
        // Refresh as soon as the output is used up, even when the request is complete.
        if (context->position == RandomPoolSize) {
            RandomPoolUpdate(context);
            context->position = 0;
        }
    }
}

void RandomPoolEnd(RandomPoolContext* context) {
    // This clears the entropy source pointer too, so the context needs RandomPoolInit before it is
    // read again.
    Wipe(context, sizeof *context);
}

uint32_t PerformanceCounterEntropy(uint8_t* buffer, uint32_t wanted) {
    LARGE_INTEGER counter;
    counter.QuadPart = 0;
    QueryPerformanceCounter(&counter);
    uint8_t bytes[8];
    Store64Le(bytes, uint64_t(counter.QuadPart));
    const uint32_t n = wanted < 8 ? wanted : 8;
    std::memcpy(buffer, bytes, n);
    Wipe(bytes, sizeof bytes);
    Wipe(&counter, sizeof counter);
    return n;
}
