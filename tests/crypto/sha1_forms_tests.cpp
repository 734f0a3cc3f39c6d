// The two SHA-1 compression forms against each other, and the choice between
// them with simulated CPUID answers.
#include "crypto/sha1.h"
#include "crypto_test_util.h"
#include "support/forms/sha1_form_list.h"
#include "support/forms/simulated_cpuid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Sha1Compression : public tv::test::Sha1FormTest {};

// The one-block message "abc", padded by hand: FIPS 180-4's first example.
TEST_P(Sha1Compression, OneBlockExample) {
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;
    uint32_t hash[5];
    std::memcpy(hash, Sha1InitialHash, sizeof hash);
    Sha1Schedule schedule;
    GetParam()->compress(hash, block, 1, &schedule);
    const uint32_t expected[5] = {0xA9993E36, 0x4706816A, 0xBA3E2571, 0x7850C26C, 0x9CD0D89D};
    EXPECT_EQ(0, std::memcmp(hash, expected, sizeof hash));
}

// Random chaining values and blocks: a run of n blocks, n single
// compressions, pairs, and the plain form all agree.
TEST_P(Sha1Compression, RunsPairsAndSingleBlocksAgreeWithThePlainForm) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 300; ++trial) {
        const size_t count = 1 + rng() % 5;
        const auto blocks = tv::test::RandomBytes(rng, 64 * count);
        uint32_t start[5];
        for (uint32_t& w : start) {
            w = uint32_t(rng());
        }
        Sha1Schedule schedules[2];

        uint32_t reference[5];
        std::memcpy(reference, start, sizeof start);
        for (size_t i = 0; i < count; ++i) {
            Sha1PlainForm.compress(reference, blocks.data() + 64 * i, 1, schedules);
        }

        uint32_t run[5];
        std::memcpy(run, start, sizeof start);
        GetParam()->compress(run, blocks.data(), count, schedules);
        ASSERT_EQ(0, std::memcmp(run, reference, sizeof run)) << trial;

        // Pair: stream A takes the first block, stream B the last, from
        // different chaining values.
        uint32_t a[5], b[5], singleA[5], singleB[5];
        std::memcpy(a, start, sizeof start);
        std::memcpy(b, reference, sizeof reference);
        std::memcpy(singleA, a, sizeof a);
        std::memcpy(singleB, b, sizeof b);
        const uint8_t* last = blocks.data() + 64 * (count - 1);
        Sha1PlainForm.compress(singleA, blocks.data(), 1, schedules);
        Sha1PlainForm.compress(singleB, last, 1, schedules);
        GetParam()->compressPair(a, blocks.data(), b, last, schedules);
        ASSERT_EQ(0, std::memcmp(a, singleA, sizeof a)) << trial;
        ASSERT_EQ(0, std::memcmp(b, singleB, sizeof b)) << trial;
    }
}

// Blocks and chaining values at any byte address.
TEST_P(Sha1Compression, UnalignedBlocks) {
    std::mt19937 rng(32);
    const auto bytes = tv::test::RandomBytes(rng, 64 * 3 + 7);
    uint32_t expected[5], hash[5];
    std::memcpy(expected, Sha1InitialHash, sizeof expected);
    Sha1Schedule schedules[2];
    uint8_t aligned[128];
    std::memcpy(aligned, bytes.data() + 3, sizeof aligned);
    Sha1PlainForm.compress(expected, aligned, 2, schedules);
    std::memcpy(hash, Sha1InitialHash, sizeof hash);
    GetParam()->compress(hash, bytes.data() + 3, 2, schedules);
    EXPECT_EQ(0, std::memcmp(hash, expected, sizeof hash));
}

TVC_INSTANTIATE_SHA1_FORMS(Sha1Compression);

using tv::test::SimulatedProcessor;

constexpr uint32_t Sse41Bit = 1u << 19;
constexpr uint32_t ShaBit = 1u << 29;

class Sha1Selection : public ::testing::Test {
  protected:
    Sha1Selection() : cpuid_(CpuidReader.load()), form_(Sha1ActiveForm.load()) {}
    ~Sha1Selection() override {
        CpuidReader.store(cpuid_);
        Sha1ActiveForm.store(form_);
    }
    CpuidFunction cpuid_;
    const Sha1Form* form_;
};

TEST_F(Sha1Selection, TheProcessorFormNeedsTheShaBitAndSse41WhateverTheVendor) {
    const struct {
        SimulatedProcessor processor;
        int32_t expected;
    } cases[] = {
        {{"AuthenticAMD", 0x10, Sse41Bit, ShaBit}, 1},
        {{"GenuineIntel", 7, Sse41Bit, ShaBit}, 1},
        {{"HygonGenuine", 0x0D, 0xFFFFFFFF, 0xFFFFFFFF}, 1},
        {{"AuthenticAMD", 0x10, 0, ShaBit}, 0},
        {{"GenuineIntel", 0x16, ~Sse41Bit, ShaBit}, 0},
        {{"AuthenticAMD", 0x10, Sse41Bit, 0}, 0},
        {{"GenuineIntel", 0x16, Sse41Bit, ~ShaBit}, 0},
        // Leaf 7 is only asked for when the processor has it.
        {{"GenuineIntel", 6, Sse41Bit, ShaBit}, 0},
        {{"GenuineIntel", 0, Sse41Bit, ShaBit}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.processor.vendor, 12) + " " +
                     std::to_string(c.processor.highestFunction));
        tv::test::Simulate(c.processor);
        EXPECT_EQ(HasShaInstructions(), c.expected);
        SelectSha1Form();
        EXPECT_EQ(Sha1ActiveForm.load(), c.expected ? &Sha1ProcessorForm : &Sha1PlainForm);
    }
}

TEST_F(Sha1Selection, FirstUseSelectsAndAStoredFormStays) {
    tv::test::Simulate({"AuthenticAMD", 0x10, Sse41Bit, 0});
    Sha1ActiveForm.store(nullptr);
    EXPECT_EQ(&CurrentSha1Form(), &Sha1PlainForm);
    // A forced form is kept whatever the processor says.
    tv::test::Simulate({"AuthenticAMD", 0x10, Sse41Bit, ShaBit});
    EXPECT_EQ(&CurrentSha1Form(), &Sha1PlainForm);
    Sha1ActiveForm.store(nullptr);
    EXPECT_EQ(&CurrentSha1Form(), &Sha1ProcessorForm);
}

TEST_F(Sha1Selection, TheAesRuleIsUnchanged) {
    // A processor that qualifies for the SHA-1 processor form but is not
    // "GenuineIntel" keeps the AES table form.
    tv::test::Simulate({"AuthenticAMD", 0x10, Sse41Bit | (1u << 25), ShaBit});
    EXPECT_EQ(HasShaInstructions(), 1);
    EXPECT_EQ(HasAesInstructions(), 0);
}

} // namespace
