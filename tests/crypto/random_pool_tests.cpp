/*
 * Tests the random pool by feeding it a predictable source whose calls are logged, so both the
 * bytes handed out and the moments of refilling can be computed in advance. Initialisation
 * performs two updates. Each update turns the old pool into the next output and mixes new entropy
 * into the pool, and reads consume that output and trigger another update when it is used up. The
 * source's state is global and is reset before each fixture test. The last tests cover the real
 * source, which reads the performance counter.
 */
#include "crypto/random_pool.h"
#include "platform/platform.h"
#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

#ifndef _WIN32
#include "platform/posix/test_controls.h"
#endif

namespace {

// A deterministic source that counts its calls: byte n of its stream is
// (n * 7 + seed) mod 256, at most `chunk` bytes per call.
struct CountingSource {
    uint32_t chunk = 8;
    uint8_t seed = 0;
    // Runs on across calls, so the stream continues where the last call stopped, however the
    // requests are split.
    uint64_t delivered = 0;
    std::vector<uint32_t> wanted; // the count asked for in each call
};
// The pool takes a plain function pointer, which can carry no state, so the source keeps its state
// here.
CountingSource source;

// Delivers at most chunk bytes and returns how many, which makes the caller ask again for the
// rest. With the defaults the first call writes 0, 7, 14 up to 49, and the next goes on with 56.
uint32_t CountingEntropy(uint8_t* buffer, uint32_t wanted) {
    source.wanted.push_back(wanted);
    const uint32_t n = wanted < source.chunk ? wanted : source.chunk;
    for (uint32_t i = 0; i < n; ++i) {
        buffer[i] = uint8_t((source.delivered + i) * 7 + source.seed);
    }
    source.delivered += n;
    return n;
}

class RandomPool : public ::testing::Test {
  protected:
    void SetUp() override { source = CountingSource{}; }
    // Init with the counting source; the call log starts empty afterwards.
    void Init(RandomPoolContext* context) {
        RandomPoolInit(CountingEntropy, context);
        // Drops the 66 calls made by initialisation, so a test sees only what its own reads cause.
        // The delivered count stays at 520.
        source.wanted.clear();
    }
    std::vector<uint8_t> Read(RandomPoolContext* context, uint32_t n) {
        std::vector<uint8_t> out(n);
        RandomPoolRead(out.data(), n, context);
        return out;
    }
};

TEST(RandomPoolMix, ZeroBufferVector) {
    uint8_t buffer[RandomPoolSize] = {};
    RandomPoolMix(buffer);
    // Compares only the first and last 8 of the 260 bytes.
    EXPECT_EQ(tv::test::ToHex(buffer, 8), "ed47159ec291ec57");
    EXPECT_EQ(tv::test::ToHex(buffer + RandomPoolSize - 8, 8), "9f798d8d9b88560f");
}

TEST_F(RandomPool, UpdateAndInitCallTheSourceUntilThePoolIsFull) {
    RandomPoolContext context;
    RandomPoolInit(CountingEntropy, &context);
    // Two updates of 32 calls of 8 bytes and one last call asked for 4.
    ASSERT_EQ(source.wanted.size(), 66u);
    for (size_t i = 0; i < 66; ++i) {
        // Each call asks for what is still lacking, starting at 260 and falling by 8: call 32 asks
        // for 4, and call 33 starts the second update with 260 again.
        EXPECT_EQ(source.wanted[i], 260 - 8 * (i % 33)) << i;
    }
    EXPECT_EQ(context.position, 0u);
    EXPECT_EQ(context.entropySource, &CountingEntropy);

    source.wanted.clear();
    source.chunk = 100; // a source that gives more per call is called less often
    RandomPoolUpdate(&context);
    // 260 - 100 = 160 and 160 - 100 = 60, so the third call fills the pool.
    EXPECT_EQ(source.wanted, (std::vector<uint32_t>{260, 160, 60}));
}

TEST_F(RandomPool, UpdateFoldsNewEntropyIntoTheComplementOfThePool) {
    RandomPoolContext context;
    Init(&context);
    const RandomPoolContext before = context;
    const uint64_t start = source.delivered;
    RandomPoolUpdate(&context);
    uint8_t expectedOutput[RandomPoolSize], expectedPool[RandomPoolSize];
    // The new output comes from the old pool alone. The entropy of this update reaches only the
    // pool, and so the output after the next one.
    std::memcpy(expectedOutput, before.pool, RandomPoolSize);
    for (uint32_t k = 0; k < RandomPoolSize; ++k) {
        const uint8_t entropy = uint8_t((start + k) * 7 + source.seed);
        // The complement is computed as an int, and the cast keeps its low byte. For k = 0 the
        // stream is at 520, so the entropy byte is 520 * 7 mod 256 = 56.
        expectedPool[k] = uint8_t(entropy ^ ~before.pool[k]);
    }
    RandomPoolMix(expectedOutput);
    RandomPoolMix(expectedPool);
    EXPECT_EQ(0, std::memcmp(context.output, expectedOutput, RandomPoolSize));
    EXPECT_EQ(0, std::memcmp(context.pool, expectedPool, RandomPoolSize));
}

TEST_F(RandomPool, SameEntropyGivesTheSameSequence) {
    RandomPoolContext a, b;
    Init(&a);
    // 1000 bytes use up three whole outputs of 260 and 220 bytes of a fourth, so the comparison
    // includes refreshes during the read.
    const auto first = Read(&a, 1000);
    // Rewinds the stream to byte 0. Without this the second pool would be fed from a later
    // position.
    source = CountingSource{};
    Init(&b);
    EXPECT_EQ(Read(&b, 1000), first);

    source = CountingSource{};
    source.seed = 1;
    RandomPoolContext c;
    Init(&c);
    EXPECT_NE(Read(&c, 1000), first);
}

TEST_F(RandomPool, FirstOutputDependsOnlyOnTheFirstUpdate) {
    // Two sources that agree on the first 260 bytes and differ afterwards.
    RandomPoolContext a, b;
    Init(&a);
    source = CountingSource{};
    RandomPoolInit(
        [](uint8_t* buffer, uint32_t wanted) {
            // Must be read before CountingEntropy advances the count. The last call of the first
            // update starts at 256 and ends at 260; checked afterwards, it would already count as
            // second and its 4 bytes would be altered.
            const bool second = source.delivered >= RandomPoolSize;
            const uint32_t n = CountingEntropy(buffer, wanted);
            if (second) {
                for (uint32_t i = 0; i < n; ++i) {
                    buffer[i] ^= 0x5A;
                }
            }
            return n;
        },
        &b);
    // The visible output was made from the pool left by the first update, so it agrees, while the
    // differing second update shows only in the pool.
    EXPECT_EQ(0, std::memcmp(a.output, b.output, RandomPoolSize));
    EXPECT_NE(0, std::memcmp(a.pool, b.pool, RandomPoolSize));
}

TEST_F(RandomPool, ZeroByteReadChangesNothing) {
    RandomPoolContext context;
    Init(&context);
    // Moves the position off zero first, so a read that wrongly resets it would be noticed.
    Read(&context, 10);
    const RandomPoolContext before = context;
    RandomPoolRead(nullptr, 0, &context);
    EXPECT_EQ(0, std::memcmp(&context, &before, sizeof context));
    EXPECT_TRUE(source.wanted.empty());
}

TEST_F(RandomPool, ReadsOfThirtyTwoAndSixtyFourBytesDoNotRefresh) {
    for (uint32_t n : {32u, 64u}) {
        RandomPoolContext context;
        Init(&context);
        const RandomPoolContext before = context;
        EXPECT_EQ(0, std::memcmp(Read(&context, n).data(), before.output, n));
        EXPECT_EQ(context.position, n);
        EXPECT_TRUE(source.wanted.empty());
        EXPECT_EQ(0, std::memcmp(context.output, before.output, RandomPoolSize));
    }
}

TEST_F(RandomPool, ReadOfTheWholeOutputRefreshesAtOnce) {
    RandomPoolContext context;
    Init(&context);
    const RandomPoolContext before = context;
    EXPECT_EQ(0, std::memcmp(Read(&context, 260).data(), before.output, 260));
    // The refresh comes as soon as the last byte is taken, not at the next read: 33 calls to the
    // source, with the position back at 0.
    EXPECT_EQ(source.wanted.size(), 33u);
    EXPECT_EQ(context.position, 0u);
    EXPECT_NE(0, std::memcmp(context.output, before.output, RandomPoolSize));
}

TEST_F(RandomPool, RefreshInsideALaterRead) {
    RandomPoolContext context;
    Init(&context);
    const RandomPoolContext fresh = context;
    const auto first = Read(&context, 200);
    const auto second = Read(&context, 7);
    EXPECT_TRUE(source.wanted.empty());
    EXPECT_EQ(context.position, 207u);
    // 207 bytes are used, so this read takes the remaining 53, refreshes once and takes 300 - 53 =
    // 247 from the new output.
    const auto third = Read(&context, 300);
    EXPECT_EQ(source.wanted.size(), 33u);
    EXPECT_EQ(context.position, 247u);

    EXPECT_EQ(0, std::memcmp(first.data(), fresh.output, 200));
    EXPECT_EQ(0, std::memcmp(second.data(), fresh.output + 200, 7));
    EXPECT_EQ(0, std::memcmp(third.data(), fresh.output + 207, 53));
    EXPECT_EQ(0, std::memcmp(third.data() + 53, context.output, 247));
}

TEST_F(RandomPool, EndLeavesOnlyZeros) {
    RandomPoolContext context;
    Init(&context);
    Read(&context, 17);
    RandomPoolEnd(&context);
    // Looks at the raw bytes of the whole structure, so the position and the source pointer must
    // be cleared as well as the pool and the output.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&context);
    for (size_t i = 0; i < sizeof context; ++i) {
        ASSERT_EQ(bytes[i], 0) << i;
    }
}

TEST(PerformanceCounterEntropy, AtMostEightBytesOfOneReading) {
#ifndef _WIN32
    // The chosen value has the bytes 01 to 08 from the least significant up, so byte i of a
    // little-endian reading must be i + 1.
    tv::testcontrols::FixPerformanceCounter(true, int64_t(0x0807060504030201));
#endif
    uint8_t buffer[16];
    // 260 is what a pool asks for first. The buffer has only 16 bytes, which is enough because one
    // call writes no more than 8.
    for (uint32_t wanted : {0u, 4u, 8u, 260u}) {
        std::memset(buffer, 0xEE, sizeof buffer);
        const uint32_t expected = wanted < 8 ? wanted : 8;
        EXPECT_EQ(PerformanceCounterEntropy(buffer, wanted), expected) << wanted;
        for (uint32_t i = expected; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << wanted << " " << i;
        }
#ifndef _WIN32
        for (uint32_t i = 0; i < expected; ++i) {
            EXPECT_EQ(buffer[i], i + 1) << wanted << " " << i;
        }
#endif
    }
#ifndef _WIN32
    // Ends the fixed reading so that it does not carry over into later tests.
    tv::testcontrols::FixPerformanceCounter(false, 0);
#else
    // The counter's own bytes, least significant first, between two readings.
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    uint8_t bytes[8];
    ASSERT_EQ(PerformanceCounterEntropy(bytes, 8), 8u);
    QueryPerformanceCounter(&after);
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    // The reading was taken between the other two, so it must lie between them, equality included,
    // as the counter may not have moved.
    EXPECT_GE(value, uint64_t(before.QuadPart));
    EXPECT_LE(value, uint64_t(after.QuadPart));
#endif
}

TEST(PerformanceCounterEntropy, FeedsAPoolThatHandsOutDistinctBytes) {
    RandomPoolContext context;
    RandomPoolInit(PerformanceCounterEntropy, &context);
    uint8_t key[32], salt[64];
    RandomPoolRead(key, 32, &context);
    RandomPoolEnd(&context);
    // The same context serves again after RandomPoolEnd, since initialisation sets it up anew. The
    // second pool starts from later counter readings, so its first 32 bytes must differ from the
    // key.
    RandomPoolInit(PerformanceCounterEntropy, &context);
    RandomPoolRead(salt, 64, &context);
    RandomPoolEnd(&context);
    EXPECT_NE(0, std::memcmp(key, salt, 32));
}

} // namespace
