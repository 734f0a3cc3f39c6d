/*
 * Checks the whitened AES mode, in which a block is xored with a value made from a 64-bit counter,
 * enciphered, and xored with that value again. Expected bytes come from the table form's block
 * functions and a second key schedule, so the form under test is not compared with itself. The
 * parameterised tests cover the mode's byte-length calls, then the runs counted in blocks. The
 * last test stands apart and installs two counting stubs to see when the mode looks up the active
 * form.
 */
#include "crypto/aes_forms.h"
#include "crypto/whitened.h"
#include "crypto_test_util.h"
#include "support/decode/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tv::test::PutLe64;

// E(P ^ W) ^ W for one block, with the table form directly.
void ReferenceBlock(const VaultCipherContext& context, const uint8_t* in, uint64_t t, uint8_t* out,
                    bool decrypt) {
    // The whitening value is kept because it is needed on both sides of the cipher. For t = 2^64 -
    // 1 its second half wraps to 0.
    uint8_t w[16];
    PutLe64(w, t);
    PutLe64(w + 8, t + 1);
    uint8_t b[16];
    for (int i = 0; i < 16; ++i) {
        b[i] = in[i] ^ w[i];
    }
    if (decrypt) {
        AesTableDecryptBlock(b, b, &context.DecryptSchedule);
    } else {
        AesTableEncryptBlock(b, b, &context.EncryptSchedule);
    }
    for (int i = 0; i < 16; ++i) {
        out[i] = b[i] ^ w[i];
    }
}

// The guard is a member, so it is constructed before SetUp repoints the entry points and destroyed
// after the test body has run.
class WhitenedTest : public ::testing::TestWithParam<tv::test::AesForm> {
  protected:
    void SetUp() override {
        TVC_REQUIRE_FORM(GetParam());
        tv::test::PointEntryPointsAt(GetParam());
        for (int i = 0; i < 32; ++i) {
            key[i] = uint8_t(0x30 + i);
        }
        // Both contexts get the same 32-byte key, 0x30 to 0x4F, but context is keyed by the form
        // under test and reference by the table form. Expected values are computed from reference.
        context = VaultCipherContext{};
        tv::test::SetKeys(GetParam(), key, 32, &context);
        reference = VaultCipherContext{};
        tv::test::SetKeys(tv::test::TableForm, key, 32, &reference);
    }
    tv::test::EntryPointGuard guard;
    uint8_t key[32];
    VaultCipherContext context, reference;
};

TEST_P(WhitenedTest, EachBlockIsEncipheredUnderItsOwnCounter) {
    std::mt19937 rng(7);
    // The last counter is 2^64 - 3, so the five blocks use 2^64 - 3, 2^64 - 2, 2^64 - 1, 0 and 1
    // and the wrap falls inside the buffer.
    for (uint64_t counter :
         {uint64_t(0), uint64_t(1), uint64_t(0x0123456789ABCDEF), ~uint64_t(0) - 2}) {
        auto buffer = tv::test::RandomBytes(rng, 16 * 5 + 9);
        const auto original = buffer;
        WhitenedEncrypt(buffer.data(), uint32_t(buffer.size()), counter, &context);
        for (int i = 0; i < 5; ++i) {
            uint8_t expected[16];
            ReferenceBlock(reference, original.data() + 16 * i, counter + i, expected, false);
            ASSERT_EQ(0, std::memcmp(buffer.data() + 16 * i, expected, 16)) << counter << " " << i;
        }
        // The 9 bytes after the fifth block are no whole block and must stay as they were.
        EXPECT_EQ(0, std::memcmp(buffer.data() + 80, original.data() + 80, 9));
        WhitenedDecrypt(buffer.data(), uint32_t(buffer.size()), counter, &context);
        EXPECT_EQ(buffer, original);
    }
}

TEST_P(WhitenedTest, ZeroBlockBecomesTheCipherOfItsWhiteningValueWhitened) {
    const uint64_t t = 0xFEDCBA9876543210;
    uint8_t block[16] = {};
    // With P = 0, P ^ W is W itself, so the result must be E(W) ^ W. This pins the whitening's
    // byte order without going through ReferenceBlock.
    WhitenedEncrypt(block, 16, t, &context);
    uint8_t w[16];
    PutLe64(w, t);
    PutLe64(w + 8, t + 1);
    uint8_t expected[16];
    AesTableEncryptBlock(w, expected, &reference.EncryptSchedule);
    for (int i = 0; i < 16; ++i) {
        expected[i] ^= w[i];
    }
    EXPECT_EQ(0, std::memcmp(block, expected, 16));
}

TEST_P(WhitenedTest, CounterWrapsModulo2To64) {
    uint8_t buffer[32] = {};
    WhitenedEncrypt(buffer, 32, ~uint64_t(0), &context);
    // Block 0 whitened with 2^64 - 1 and 0, block 1 with 0 and 1.
    uint8_t w0[16], w1[16];
    PutLe64(w0, ~uint64_t(0));
    PutLe64(w0 + 8, 0);
    PutLe64(w1, 0);
    PutLe64(w1 + 8, 1);
    uint8_t e0[16], e1[16];
    AesTableEncryptBlock(w0, e0, &reference.EncryptSchedule);
    AesTableEncryptBlock(w1, e1, &reference.EncryptSchedule);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], e0[i] ^ w0[i]);
        EXPECT_EQ(buffer[16 + i], e1[i] ^ w1[i]);
    }
}

TEST_P(WhitenedTest, OnlyWholeBlocksAreTouched) {
    std::mt19937 rng(3);
    // 0, 1 and 15 hold no whole block and 44 holds two. The buffer has 48 bytes, so rounding 44 up
    // instead of down would change bytes 32 to 47 and be seen.
    for (uint32_t length : {0u, 1u, 15u, 44u}) {
        auto buffer = tv::test::RandomBytes(rng, 48);
        const auto original = buffer;
        WhitenedEncrypt(buffer.data(), length, 5, &context);
        const uint32_t whole = length / 16 * 16;
        for (uint32_t i = 0; i < 48; ++i) {
            if (i >= whole) {
                ASSERT_EQ(buffer[i], original[i]) << length << " " << i;
            }
        }
        // Comparing zero bytes gives 0, which would fail the inequality, so lengths without a
        // whole block are left out.
        if (whole != 0) {
            EXPECT_NE(0, std::memcmp(buffer.data(), original.data(), whole));
        }
        WhitenedDecrypt(buffer.data(), length, 5, &context);
        EXPECT_EQ(buffer, original);
    }
}

TEST_P(WhitenedTest, SplitCallsMatchOneCallAndAnotherCounterDoesNotDecipher) {
    std::mt19937 rng(5);
    const auto plain = tv::test::RandomBytes(rng, 32);
    auto whole = plain;
    WhitenedEncrypt(whole.data(), 32, 1000, &context);
    auto split = plain;
    WhitenedEncrypt(split.data(), 16, 1000, &context);
    // The counter goes up by one a block, not two, although a whitening value uses both t and t +
    // 1. The second block therefore continues at 1001.
    WhitenedEncrypt(split.data() + 16, 16, 1001, &context);
    EXPECT_EQ(whole, split);

    auto wrong = whole;
    // Starting one too high pairs the blocks with 1001 and 1002 instead of 1000 and 1001, so
    // neither may come out right. They are compared separately because one wrong block would hide
    // a right one.
    WhitenedDecrypt(wrong.data(), 32, 1001, &context);
    EXPECT_NE(0, std::memcmp(wrong.data(), plain.data(), 16));
    EXPECT_NE(0, std::memcmp(wrong.data() + 16, plain.data() + 16, 16));
}

TEST_P(WhitenedTest, AllZeroContextLeavesTheBufferUnchanged) {
    const VaultCipherContext empty{};
    std::mt19937 rng(9);
    auto buffer = tv::test::RandomBytes(rng, 64);
    const auto original = buffer;
    // The whitening for counter 77 is not zero, so a mode that skipped the cipher but left a xor
    // applied would change the buffer.
    WhitenedEncrypt(buffer.data(), 64, 77, &empty);
    EXPECT_EQ(buffer, original);
    WhitenedDecrypt(buffer.data(), 64, 77, &empty);
    EXPECT_EQ(buffer, original);
}

// A form's run of blocks, interleaved or not, gives the block-at-a-time
// mode's bytes for every block count around the eight run side by side, for
// each key size, across the counter's wrap.
TEST_P(WhitenedTest, RunOfBlocksMatchesTheModeForAnyBlockCount) {
    std::mt19937 rng(5);
    const AesForm& form = GetParam();
    for (uint32_t keyLength : {16u, 24u, 32u}) {
        VaultCipherContext keyed{};
        tv::test::SetKeys(form, key, keyLength, &keyed);
        // Up to 19 blocks covers no block at all, fewer than eight, exactly eight, and two groups
        // of eight with up to three left over.
        for (size_t blocks = 0; blocks <= 19; ++blocks) {
            // From 2^64 - 10, block 9 has t = 2^64 - 1 and block 10 has t = 0, so the longer runs
            // wrap in the middle of their second eight.
            for (const uint64_t counter : {uint64_t(1), ~uint64_t(0) - 9, uint64_t(12345)}) {
                // The extra byte lies just past the run. It is compared with the rest, so a write
                // beyond the last block shows.
                const auto data = tv::test::RandomBytes(rng, blocks * 16 + 1);
                auto expected = data;
                WhitenedEncrypt(expected.data(), uint32_t(blocks * 16), counter, &keyed);
                auto ours = data;
                form.whitenedEncrypt(ours.data(), blocks, counter, &keyed.EncryptSchedule);
                ASSERT_EQ(ours, expected)
                    << keyLength << ": " << blocks << " blocks at " << counter;
                form.whitenedDecrypt(ours.data(), blocks, counter, &keyed.DecryptSchedule);
                ASSERT_EQ(ours, data) << keyLength << ": " << blocks << " blocks at " << counter;
            }
        }
    }
}

// Through the entry points the run takes the selected form, and a schedule
// without round information leaves the blocks as they are, as the mode does.
TEST_P(WhitenedTest, SelectedRunOfBlocksIsTheMode) {
    std::mt19937 rng(6);
    // Confirms that SetUp took effect: the current form must be the library's own object, not the
    // test list's entry.
    EXPECT_EQ(&CurrentAesForm(), GetParam().processor ? &AesProcessorForm : &AesTableForm);
    const auto data = tv::test::RandomBytes(rng, 16 * 33);
    auto expected = data;
    WhitenedEncrypt(expected.data(), uint32_t(data.size()), 99, &context);
    auto ours = data;
    // The run takes a count of blocks where the mode takes bytes: 33 blocks are 528 bytes, four
    // groups of eight and one more.
    WhitenedEncryptBlocks(ours.data(), 33, 99, &context);
    EXPECT_EQ(ours, expected);
    WhitenedDecryptBlocks(ours.data(), 33, 99, &context);
    EXPECT_EQ(ours, data);

    const VaultCipherContext empty{};
    ours = data;
    GetParam().whitenedEncrypt(ours.data(), 33, 99, &empty.EncryptSchedule);
    EXPECT_EQ(ours, data);
    GetParam().whitenedDecrypt(ours.data(), 33, 99, &empty.DecryptSchedule);
    EXPECT_EQ(ours, data);
}

INSTANTIATE_TEST_SUITE_P(BothForms, WhitenedTest,
                         ::testing::Values(tv::test::TableForm, tv::test::ProcessorForm),
                         [](const auto& info) { return std::string(info.param.name); });

// The active form is read again for every block: a form made active after
// the first block serves the second.
int firstCalls = 0;
int secondCalls = 0;
uint32_t SecondEncrypt(const uint8_t*, uint8_t*, const AesKeySchedule*) {
    ++secondCalls;
    return 0;
}
// Only the block encryption pointer is filled in, so a test may do nothing but encrypt single
// blocks while this form is active.
const AesForm SecondForm{"second", nullptr, nullptr, SecondEncrypt,
                         nullptr,  nullptr, nullptr, false};
// Switching forms from inside the first block's call puts the change in the middle of a
// WhitenedEncrypt call. SecondForm has static storage, so the stored pointer stays valid.
uint32_t FirstEncrypt(const uint8_t*, uint8_t*, const AesKeySchedule*) {
    ++firstCalls;
    AesActiveForm.store(&SecondForm, std::memory_order_relaxed);
    return 0;
}
const AesForm FirstForm{"first", nullptr, nullptr, FirstEncrypt, nullptr, nullptr, nullptr, false};

// The 48 bytes are three blocks: one call reaches the first stub and two the second. A mode that
// looked up the form once per buffer would give 3 and 0.
TEST(Whitened, ReadsTheActiveFormAfreshForEachBlock) {
    tv::test::EntryPointGuard guard;
    AesActiveForm.store(&FirstForm);
    VaultCipherContext context{};
    uint8_t buffer[48] = {};
    WhitenedEncrypt(buffer, sizeof buffer, 0, &context);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 2);
}

} // namespace
