// Behaviour that both forms of AES share, run on each form.
#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using tv::test::AesForm;
using tv::test::Hex;

namespace {

// One known answer. The hex strings must stay in lower case, because the ciphertext is compared as
// text with what ToHex returns. The key length is kept in bits, and a test divides by 8 where it
// wants bytes.
struct Fips197Example {
    const char* key;
    uint32_t bits;
    const char* ciphertext;
};
// FIPS-197 Appendix C: plaintext 00112233445566778899aabbccddeeff, key 00 01 02 ...
const Fips197Example Examples[] = {
    {"000102030405060708090a0b0c0d0e0f", 128, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", 192, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 256,
     "8ea2b7ca516745bfeafc49904b496089"},
};
const char* const Plaintext = "00112233445566778899aabbccddeeff";

class AesFormTest : public ::testing::TestWithParam<AesForm> {
  protected:
    // GTEST_SKIP returns from SetUp and GoogleTest then leaves out the test body, so the processor
    // form is not called on a machine without AES instructions.
    void SetUp() override { TVC_REQUIRE_FORM(GetParam()); }
};

TEST_P(AesFormTest, Fips197ExamplesWithLengthInBytesAndBits) {
    const AesForm& form = GetParam();
    const auto plain = Hex(Plaintext);
    for (const auto& example : Examples) {
        const auto key = Hex(example.key);
        const auto expected = Hex(example.ciphertext);
        // Each key is set up with its length in bytes and then in bits, 16 and 128 for the first
        // example, each time in a freshly zeroed context so that nothing carries over from the
        // previous pass.
        for (uint32_t keyLength : {example.bits / 8, example.bits}) {
            SCOPED_TRACE(keyLength);
            VaultCipherContext context{};
            tv::test::SetKeys(form, key.data(), keyLength, &context);
            // The expected value is 16 times the number of rounds, and AES uses the key's 32-bit
            // words plus 6 rounds: 128 bits give 16 * (4 + 6) = 160, 192 bits give 192 and 256
            // bits give 224.
            EXPECT_EQ(uint32_t{context.EncryptSchedule.roundInfo}, 16 * (example.bits / 32 + 6));
            EXPECT_EQ(uint32_t{context.DecryptSchedule.roundInfo}, 16 * (example.bits / 32 + 6));

            uint8_t out[16];
            ASSERT_EQ(form.encryptBlock(plain.data(), out, &context.EncryptSchedule), 0u);
            EXPECT_EQ(tv::test::ToHex(out, 16), example.ciphertext);
            uint8_t back[16];
            ASSERT_EQ(form.decryptBlock(out, back, &context.DecryptSchedule), 0u);
            EXPECT_EQ(tv::test::ToHex(back, 16), Plaintext);

            // In place: all input is read before any output is written.
            uint8_t block[16];
            std::memcpy(block, plain.data(), 16);
            ASSERT_EQ(form.encryptBlock(block, block, &context.EncryptSchedule), 0u);
            EXPECT_EQ(0, std::memcmp(block, expected.data(), 16));
            ASSERT_EQ(form.decryptBlock(block, block, &context.DecryptSchedule), 0u);
            EXPECT_EQ(0, std::memcmp(block, plain.data(), 16));
        }
    }
}

TEST_P(AesFormTest, LengthInBitsBuildsTheSameSchedulesAsInBytes) {
    const AesForm& form = GetParam();
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
        // The sum wraps at 256 (i = 14 gives 258, stored as 2), but the step 7 is odd, so all 32
        // bytes differ. Shorter keys use the front of the array.
        key[i] = uint8_t(0xA0 + 7 * i);
    }
    for (uint32_t bytes : {16u, 24u, 32u}) {
        VaultCipherContext inBytes, inBits;
        // Both contexts start with the same filler. The memcmp below covers the whole structure,
        // so bytes that key setup leaves alone must already be equal or they would count as a
        // difference.
        std::memset(&inBytes, 0x5A, sizeof inBytes);
        std::memset(&inBits, 0x5A, sizeof inBits);
        tv::test::SetKeys(form, key, bytes, &inBytes);
        tv::test::SetKeys(form, key, bytes * 8, &inBits);
        EXPECT_EQ(0, std::memcmp(&inBytes, &inBits, sizeof inBytes)) << bytes;
    }
}

TEST_P(AesFormTest, OtherKeyLengthsAreRefusedAndWriteNothing) {
    const AesForm& form = GetParam();
    // 64 bytes, so that the largest lengths tried below, 64 as bytes and 512 as bits, still
    // describe memory inside the array.
    uint8_t key[64] = {1, 2, 3};
    // A valid encryption schedule in front, as the processor form expects.
    VaultCipherContext context;
    std::memset(&context, 0xC3, sizeof context);
    form.setEncryptKey(key, 32, &context.EncryptSchedule);
    // Taken after the valid setup and not renewed in the loop, so a byte changed by one refused
    // call also shows up in every later pass.
    const VaultCipherContext before = context;
    // The list holds direct neighbours of accepted lengths (15 and 17, 127 and 129, 255 and 257),
    // zero, a multiple of 4 that is no AES key size (20), and doubled sizes (64, 512).
    for (uint32_t keyLength : {0u, 1u, 15u, 17u, 20u, 64u, 127u, 129u, 255u, 257u, 512u}) {
        SCOPED_TRACE(keyLength);
        AesKeySchedule& encryption = context.EncryptSchedule;
        AesKeySchedule& decryption = context.DecryptSchedule;
        const uint32_t encryptResult = form.setEncryptKey(key, keyLength, &encryption);
        const uint32_t decryptResult = form.setDecryptKey(key, keyLength, &decryption);
        EXPECT_EQ(0, std::memcmp(&context, &before, sizeof context));
        EXPECT_EQ(encryptResult, 1u);
        EXPECT_EQ(decryptResult, 1u);
    }
}

TEST_P(AesFormTest, InvalidRoundInformationIsRefusedAndLeavesOutputAlone) {
    const AesForm& form = GetParam();
    const auto key = Hex(Examples[2].key);
    // The accepted values are 160, 192 and 224. The list has 159, 161 and 225 just beside them,
    // and 176 and 208, which would stand for 11 and 13 rounds and so catch a check that only tests
    // for a multiple of 16.
    VaultCipherContext context{};
    // A zero-filled schedule first, then valid round keys with a wrong count.
    for (uint32_t roundInfo : {0u, 0u, 16u, 128u, 159u, 161u, 176u, 208u, 225u, 240u, 255u}) {
        SCOPED_TRACE(roundInfo);
        if (roundInfo != 0) {
            tv::test::SetKeys(form, key.data(), 32, &context);
        }
        // Must come after SetKeys, which stores the correct value for the key, 224 for these 32
        // bytes.
        context.EncryptSchedule.roundInfo = roundInfo;
        context.DecryptSchedule.roundInfo = roundInfo;
        uint8_t in[16] = {9, 8, 7};
        uint8_t out[16];
        // A marker that lets the loop below notice a single byte written by a refused call in
        // either direction.
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(form.encryptBlock(in, out, &context.EncryptSchedule), 1u);
        EXPECT_EQ(form.decryptBlock(in, out, &context.DecryptSchedule), 1u);
        for (uint8_t b : out) {
            ASSERT_EQ(b, 0xEE);
        }
    }
}

TEST_P(AesFormTest, OnlyTheLowByteOfRoundInformationCounts) {
    const AesForm& form = GetParam();
    const auto plain = Hex(Plaintext);
    for (const auto& example : Examples) {
        const auto key = Hex(example.key);
        VaultCipherContext context{};
        tv::test::SetKeys(form, key.data(), example.bits, &context);
        // The OR leaves the low byte as key setup stored it: for a 128-bit key 0xA0 becomes
        // 0xABCDEFA0, and the block call must still see 160 and succeed.
        context.EncryptSchedule.roundInfo |= 0xABCDEF00;
        context.DecryptSchedule.roundInfo |= 0x12345600;
        uint8_t out[16], back[16];
        ASSERT_EQ(form.encryptBlock(plain.data(), out, &context.EncryptSchedule), 0u);
        EXPECT_EQ(tv::test::ToHex(out, 16), example.ciphertext);
        ASSERT_EQ(form.decryptBlock(out, back, &context.DecryptSchedule), 0u);
        EXPECT_EQ(tv::test::ToHex(back, 16), Plaintext);
    }
}

TEST_P(AesFormTest, SchedulesAndBlocksAtAnyByteAddress) {
    const AesForm& form = GetParam();
    const auto plain = Hex(Plaintext);
    for (const auto& example : Examples) {
        const auto key = Hex(example.key);
        const auto expected = Hex(example.ciphertext);
        for (size_t offset = 0; offset < 16; ++offset) {
            SCOPED_TRACE(offset);
            // Room for the context at any offset up to 15, then 64 bytes for the key copy. The key
            // starts at most 15 bytes into that part and is at most 32 long, so it ends by byte 47
            // and cannot overlap the context.
            alignas(16) uint8_t storage[sizeof(VaultCipherContext) + 16 + 64];
            auto* context = reinterpret_cast<VaultCipherContext*>(storage + offset);
            // The key and the blocks start at odd addresses as well.
            uint8_t* keyCopy = storage + sizeof(VaultCipherContext) + 16 + (offset | 1) % 16;
            std::memcpy(keyCopy, key.data(), key.size());
            tv::test::SetKeys(form, keyCopy, example.bits, context);

            alignas(16) uint8_t blocks[64];
            // The input starts at 1 to 16 and ends before byte 32, and the output starts at 33 to
            // 48 and ends by byte 64, so the two never overlap. Since 5 and 16 share no factor,
            // the output also passes through all 16 alignments, but in another order than the
            // input: offset 3 puts them at 4 and 48.
            uint8_t* in = blocks + 1 + offset;
            uint8_t* out = blocks + 33 + (offset * 5) % 16;
            std::memcpy(in, plain.data(), 16);
            ASSERT_EQ(form.encryptBlock(in, out, &context->EncryptSchedule), 0u);
            EXPECT_EQ(0, std::memcmp(out, expected.data(), 16));
            ASSERT_EQ(form.decryptBlock(out, in, &context->DecryptSchedule), 0u);
            EXPECT_EQ(0, std::memcmp(in, plain.data(), 16));
        }
    }
}

// The form's name becomes the suffix of each test name, so a failure tells which form it belongs
// to. GoogleTest needs these names to be unique and to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothForms, AesFormTest,
                         ::testing::Values(tv::test::TableForm, tv::test::ProcessorForm),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
