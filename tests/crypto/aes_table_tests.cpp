// The table form's own properties: its schedules word by word, its constant
// tables and the entry points' starting values.
#include "crypto/aes_lookup_tables.h"
#include "crypto_test_util.h"
#include "support/decode/little_endian.h"

#include <gtest/gtest.h>

#include <cstring>

using tv::test::Hex;

namespace {

// GF(2^8) arithmetic of the test's own, to check the tables and the
// decryption schedule independently of the library's constants.
uint8_t Mul(uint8_t a, uint8_t b) {
    // Shift-and-add multiplication: p collects a times each set bit of b, with XOR as addition.
    // Mul(0x63, 3) is 0x63 ^ 0xC6 = 0xA5.
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) {
            p ^= a;
        }
        // Doubles a for the next bit; when the top bit is shifted out, 0x1B reduces the result
        // modulo the AES polynomial, so 0x80 becomes 0x1B.
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    }
    return p;
}

// Addresses a round key by its byte offset from the start of the schedule, so that whole keys can
// be compared with memcmp: key 10 starts at byte 160.
const uint8_t* RoundKey(const AesKeySchedule& s, int r) {
    return reinterpret_cast<const uint8_t*>(&s) + 16 * r;
}

// The factors 14, 11, 13, 9 start at the row's own byte and wrap around, so the column 01 00 00 00
// becomes 0e 09 0d 0b. in and out must not overlap, because each row reads all four input bytes.
void InvMixColumn(const uint8_t in[4], uint8_t out[4]) {
    for (int row = 0; row < 4; ++row) {
        out[row] = Mul(in[row], 14) ^ Mul(in[(row + 1) % 4], 11) ^ Mul(in[(row + 2) % 4], 13) ^
                   Mul(in[(row + 3) % 4], 9);
    }
}

// The words are written as hex of their bytes in memory order, not as integers, so they can be
// compared with ToHex on any byte order.
struct ExpansionExample {
    const char* key;
    int firstNew; // index of the first expanded word
    const char* firstNewWord;
    const char* lastWord;
};
// FIPS-197 Appendix A: the first derived word and the last word of each expansion.
const ExpansionExample Expansions[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", 4, "a0fafe17", "b6630ca6"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 6, "fe0c91f7", "01002202"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 8, "9ba35411", "706c631e"},
};

TEST(AesTableForm, EncryptionScheduleIsTheFips197Expansion) {
    for (const auto& example : Expansions) {
        const auto key = Hex(example.key);
        // Rounds are key words plus 6: 10, 12 and 14 for keys of 4, 6 and 8 words.
        const uint32_t rounds = uint32_t(key.size() / 4 + 6);
        AesKeySchedule schedule;
        std::memset(&schedule, 0xFF, sizeof schedule);
        ASSERT_EQ(AesTableSetEncryptKey(key.data(), uint32_t(key.size()), &schedule), 0u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&schedule);
        EXPECT_EQ(0, std::memcmp(bytes, key.data(), key.size()));
        // firstNew equals the key's length in words, so this reads the four bytes directly behind
        // the copied key, for instance bytes 16 to 19 for the shortest key.
        EXPECT_EQ(tv::test::ToHex(bytes + 4 * example.firstNew, 4), example.firstNewWord);
        // The last word of the last round key: with 10 rounds it starts at byte 172, which is word
        // 43.
        EXPECT_EQ(tv::test::ToHex(bytes + 16 * rounds + 12, 4), example.lastWord);
        // The field holds the byte offset of the last round key, 160, 192 or 224, and not the
        // number of rounds.
        EXPECT_EQ(uint32_t{schedule.roundInfo}, 16 * rounds);
    }
}

TEST(AesTableForm, DecryptionScheduleIsTheEquivalentInverseCipherReversed) {
    for (const auto& example : Expansions) {
        const auto key = Hex(example.key);
        const int rounds = int(key.size() / 4 + 6);
        AesKeySchedule encryption, decryption;
        ASSERT_EQ(AesTableSetEncryptKey(key.data(), uint32_t(key.size()), &encryption), 0u);
        ASSERT_EQ(AesTableSetDecryptKey(key.data(), uint32_t(key.size()), &decryption), 0u);
        EXPECT_EQ(uint32_t{decryption.roundInfo}, uint32_t(16 * rounds));
        // The first and last round keys are only swapped. They take no column mixing, because the
        // equivalent inverse cipher moves InvMixColumns past the key addition in the inner rounds
        // alone.
        EXPECT_EQ(0, std::memcmp(RoundKey(decryption, 0), RoundKey(encryption, rounds), 16));
        EXPECT_EQ(0, std::memcmp(RoundKey(decryption, rounds), RoundKey(encryption, 0), 16));
        for (int i = 1; i < rounds; ++i) {
            uint8_t expected[16];
            for (int c = 0; c < 4; ++c) {
                // An inner key i comes from encryption key rounds - i, mixed one 4-byte column at
                // a time; with 10 rounds, decryption key 1 is made from encryption key 9.
                InvMixColumn(RoundKey(encryption, rounds - i) + 4 * c, expected + 4 * c);
            }
            EXPECT_EQ(0, std::memcmp(RoundKey(decryption, i), expected, 16)) << i;
        }
    }
}

TEST(AesTableForm, KeySetupLeavesTheWordsPastTheLastRoundKeyAlone) {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 13);
    }
    for (uint32_t keyLength : {16u, 24u, 32u}) {
        // keyLength / 4 + 7 is the number of round keys, so 44, 52 or 60 words are in use and the
        // filler must start at byte 176, 208 or 240.
        const uint32_t used = 4 * (keyLength / 4 + 7);
        // Both setups share one signature, so the same check runs on each. A fresh fill per call
        // keeps one setup's writes from being taken for the other's.
        for (auto setKey : {AesTableSetEncryptKey, AesTableSetDecryptKey}) {
            AesKeySchedule schedule;
            std::memset(&schedule, 0x7E, sizeof schedule);
            ASSERT_EQ(setKey(key, keyLength, &schedule), 0u);
            const auto* bytes = reinterpret_cast<const uint8_t*>(&schedule);
            for (size_t b = 4 * used; b < 280; ++b) {
                ASSERT_EQ(bytes[b], 0x7E) << keyLength << " byte " << b;
            }
        }
    }
}

TEST(AesTableForm, ConstantTablesFollowFromTheSbox) {
    // Pinned entries: S(0) = 63, S(1) = 7c, S(53) = ed, IS(0) = 52, IS(ff) = 7d.
    EXPECT_EQ(AesForwardLast.t[0][0x00], 0x00000063u);
    EXPECT_EQ(AesForwardLast.t[0][0x53], 0x000000EDu);
    EXPECT_EQ(AesForwardLast.t[3][0x01], 0x7C000000u);
    // The low byte comes first in the column: 2S, S, S, 3S. For S = 63 that is c6 63 63 a5, read
    // as a little-endian word.
    EXPECT_EQ(AesForwardRound.t[0][0x00], 0xA56363C6u);
    EXPECT_EQ(AesForwardRound.t[0][0x01], 0x847C7CF8u);
    EXPECT_EQ(AesForwardRound.t[1][0x00], 0x6363C6A5u);
    EXPECT_EQ(AesInverseLast.t[0][0x00], 0x00000052u);
    EXPECT_EQ(AesInverseLast.t[2][0xFF], 0x007D0000u);
    EXPECT_EQ(AesInverseRound.t[0][0x00], 0x50A7F451u);
    EXPECT_EQ(AesInverseRound.t[3][0x00], 0x5150A7F4u);
    // This table is indexed by the plain byte and not through the inverse S-box: input 1 gives the
    // bare factors 0e 09 0d 0b.
    EXPECT_EQ(AesInverseColumns.t[0][0x01], 0x0B0D090Eu);
    // Input 2 doubles the factors to 1c 12 1a 16, the word 161a121c, and table 1 holds it rotated
    // left by 8 bits.
    EXPECT_EQ(AesInverseColumns.t[1][0x02], 0x1A121C16u);

    // Every entry: S is a bijection with inverse IS, the products are those of
    // the test's own arithmetic, and table k is table 0 rotated by 8k bits.
    bool seen[256] = {};
    for (unsigned x = 0; x < 256; ++x) {
        const uint8_t s = uint8_t(AesForwardLast.t[0][x]);
        const uint8_t is = uint8_t(AesInverseLast.t[0][x]);
        // s was cut down to a byte, so equality also proves that the entry's upper three bytes are
        // zero; the same goes for the inverse table below.
        ASSERT_EQ(AesForwardLast.t[0][x], s);
        ASSERT_EQ(AesInverseLast.t[0][x], is);
        // No value may occur twice; 256 inputs with 256 different byte values make the S-box a
        // bijection.
        ASSERT_FALSE(seen[s]);
        seen[s] = true;
        ASSERT_EQ(uint8_t(AesInverseLast.t[0][s]), x);
        // The expected columns, low byte first as Le32 reads them. The first two start from
        // substituted bytes, while mix uses x itself.
        const uint8_t forward[4] = {Mul(s, 2), s, s, Mul(s, 3)};
        const uint8_t inverse[4] = {Mul(is, 14), Mul(is, 9), Mul(is, 13), Mul(is, 11)};
        const uint8_t mix[4] = {Mul(uint8_t(x), 14), Mul(uint8_t(x), 9), Mul(uint8_t(x), 13),
                                Mul(uint8_t(x), 11)};
        ASSERT_EQ(AesForwardRound.t[0][x], tv::test::Le32(forward));
        ASSERT_EQ(AesInverseRound.t[0][x], tv::test::Le32(inverse));
        ASSERT_EQ(AesInverseColumns.t[0][x], tv::test::Le32(mix));
        for (const AesTableSet* set : {&AesForwardRound, &AesForwardLast, &AesInverseRound,
                                       &AesInverseLast, &AesInverseColumns}) {
            // Starts at 1 because table 0 is the reference; k = 0 would also shift a 32-bit value
            // by 32, which is undefined.
            for (int k = 1; k < 4; ++k) {
                const uint32_t t0 = set->t[0][x];
                ASSERT_EQ(set->t[k][x], (t0 << (8 * k)) | (t0 >> (32 - 8 * k)));
            }
        }
    }
}

// Before any selection the entry points run the table form: its decryption
// schedule, which the processor form orders the other way, comes out of them.
TEST(AesEntryPoints, StartOnTheTableForm) {
    // Holds only while nothing in this process has left another form selected, so tests that
    // switch forms have to put the table form back.
    EXPECT_EQ(AesActiveForm.load(std::memory_order_relaxed), &AesTableForm);
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(7 * i + 3);
    }
    // Zeroed because the comparison below spans both whole contexts, including the room behind the
    // round keys that key setup does not write.
    VaultCipherContext viaEntryPoints{}, direct{};
    EXPECT_EQ(AesSetEncryptKey(key, 32, &viaEntryPoints.EncryptSchedule), 0u);
    EXPECT_EQ(AesSetDecryptKey(key, 32, &viaEntryPoints.DecryptSchedule), 0u);
    AesTableSetEncryptKey(key, 32, &direct.EncryptSchedule);
    AesTableSetDecryptKey(key, 32, &direct.DecryptSchedule);
    EXPECT_EQ(std::memcmp(&viaEntryPoints, &direct, sizeof direct), 0);
    // The remaining 13 bytes are zero.
    const uint8_t plain[16] = {1, 2, 3};
    uint8_t ours[16], theirs[16];
    EXPECT_EQ(AesEncryptBlock(plain, ours, &viaEntryPoints.EncryptSchedule), 0u);
    AesTableEncryptBlock(plain, theirs, &direct.EncryptSchedule);
    EXPECT_EQ(std::memcmp(ours, theirs, 16), 0);
    // Input and output are the same buffer, so this also checks that a block can be decrypted in
    // place.
    EXPECT_EQ(AesDecryptBlock(ours, ours, &viaEntryPoints.DecryptSchedule), 0u);
    EXPECT_EQ(std::memcmp(ours, plain, 16), 0);
}

} // namespace
