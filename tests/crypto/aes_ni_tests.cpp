// The processor form against the table form and against the schedule
// relations between them. Runs only where the processor has the AES
// instructions.
#include "crypto/aes_lookup_tables.h"
#include "crypto_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class AesProcessorForm : public ::testing::Test {
  protected:
    // Being in SetUp, the requirement is checked ahead of each test body, so no body has to guard
    // its own AesNi calls.
    void SetUp() override { TVC_REQUIRE_FORM(tv::test::ProcessorForm); }
};

// Relies on the round keys lying at the very start of the schedule, 16 bytes each: round key 2
// begins at byte 32.
const uint8_t* RoundKey(const AesKeySchedule& s, int r) {
    return reinterpret_cast<const uint8_t*>(&s) + 16 * r;
}

// The standard's expansion by its own loop, as far as asked, from the
// forward last-round table's S-box (pinned by the table tests).
std::vector<uint32_t> Expansion(const uint8_t* key, int nk, int words) {
    // Substitutes each of the four bytes in its own place. The last-round table holds the S-box
    // value in its low byte, which is masked out and shifted back to position k.
    auto sub = [](uint32_t w) {
        uint32_t r = 0;
        for (int k = 0; k < 4; ++k) {
            r |= (AesForwardLast.t[0][(w >> (8 * k)) & 0xFF] & 0xFF) << (8 * k);
        }
        return r;
    };
    std::vector<uint32_t> w(words);
    std::memcpy(w.data(), key, 4 * size_t(nk));
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The words are loaded as little-endian integers, so the standard's rotation by one
            // byte to the left is a rotation to the right by 8 bits here, and the round constant
            // lands in the low byte.
            t = sub((t >> 8) | (t << 24)) ^ rcon;
            // Doubling in GF(2^8): the constants run 1, 2, 4 up to 0x80, then 0x1B and 0x36. A
            // 16-byte key with 44 words uses exactly these ten.
            rcon = uint8_t((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
        } else if (nk == 8 && i % 8 == 4) {
            // Only 32-byte keys get this extra substitution, halfway through each group of eight
            // words (i = 12, 20 and so on), with neither rotation nor round constant.
            t = sub(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    return w;
}

TEST_F(AesProcessorForm, EncryptionScheduleHoldsWholeExpansionSteps) {
    std::mt19937 rng(11);
    for (uint32_t keyLength : {16u, 24u, 32u}) {
        const int rounds = int(keyLength / 4 + 6);
        // Word counts after whole steps of key size: 4 + 10 * 4 = 44, 6 + 8 * 6 = 54, 8 + 7 * 8 =
        // 64. The cipher itself needs 4 * (rounds + 1), that is 44, 52 and 60, so the two longer
        // keys leave 2 and 4 surplus words.
        const int written = keyLength == 16 ? 44 : keyLength == 24 ? 54 : 64;
        const auto key = tv::test::RandomBytes(rng, keyLength);
        AesKeySchedule table, processor;
        // Both schedules start from the same known filler, so that bytes the setup does not write
        // can be recognised at the end.
        std::memset(&table, 0x3C, sizeof table);
        std::memset(&processor, 0x3C, sizeof processor);
        ASSERT_EQ(AesTableSetEncryptKey(key.data(), keyLength, &table), 0u);
        AesNiSetEncryptKey(key.data(), keyLength, &processor);
        // Words 0 to 4Nr+3 and the round information agree with the table form.
        EXPECT_EQ(0, std::memcmp(&table, &processor, 16 * size_t(rounds + 1))) << keyLength;
        EXPECT_EQ(uint32_t{processor.roundInfo}, table.roundInfo);
        // Beyond them: the standard's next words, then untouched room.
        const auto w = Expansion(key.data(), int(keyLength / 4), written);
        EXPECT_EQ(0, std::memcmp(&processor, w.data(), 4 * w.size())) << keyLength;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&processor);
        // The filler must survive from the end of the last step: from byte 176 for a 16-byte key,
        // 216 for 24 and 256 for 32.
        for (size_t b = 4 * size_t(written); b < 280; ++b) {
            ASSERT_EQ(bytes[b], 0x3C) << keyLength << " byte " << b;
        }
    }
}

TEST_F(AesProcessorForm, DecryptionScheduleListsTheTableFormsRoundKeysInReverse) {
    std::mt19937 rng(12);
    for (uint32_t keyLength : {16u, 24u, 32u}) {
        const int rounds = int(keyLength / 4 + 6);
        const auto key = tv::test::RandomBytes(rng, keyLength);
        VaultCipherContext processor{};
        tv::test::SetKeys(tv::test::ProcessorForm, key.data(), keyLength, &processor);
        AesKeySchedule table;
        ASSERT_EQ(AesTableSetDecryptKey(key.data(), keyLength, &table), 0u);
        EXPECT_EQ(uint32_t{processor.DecryptSchedule.roundInfo}, table.roundInfo);
        // Only the order differs between the forms, not the content. With 10 rounds, processor key
        // 0 is compared with table key 10, and key 3 with key 7.
        for (int r = 0; r <= rounds; ++r) {
            EXPECT_EQ(0, std::memcmp(RoundKey(processor.DecryptSchedule, r),
                                     RoundKey(table, rounds - r), 16))
                << keyLength << " round key " << r;
        }
    }
}

TEST_F(AesProcessorForm, DecryptKeySetupTakesItsKeyAndTouchesNothingElse) {
    std::mt19937 rng(13);
    // The length may be given in bytes or in bits, so 16 and 128 mean the same key size. The key
    // buffer is 32 bytes in every case, which is enough because 256 counts bits.
    for (uint32_t keyLength : {16u, 24u, 32u, 128u, 192u, 256u}) {
        const auto key = tv::test::RandomBytes(rng, 32);
        // In a context as the library keys it, and behind unrelated bytes
        // that must neither be read nor written.
        VaultCipherContext keyed{};
        tv::test::SetKeys(tv::test::ProcessorForm, key.data(), keyLength, &keyed);
        VaultCipherContext alone;
        const auto noise = tv::test::RandomBytes(rng, sizeof alone);
        std::memcpy(&alone, noise.data(), sizeof alone);
        // Copied before the setup runs, so the later comparison shows whether the schedule lying
        // in front was written to.
        const AesKeySchedule front = alone.EncryptSchedule;
        ASSERT_EQ(AesNiSetDecryptKey(key.data(), keyLength, &alone.DecryptSchedule), 0u);
        EXPECT_EQ(0, std::memcmp(&alone.EncryptSchedule, &front, sizeof front)) << keyLength;
        // 44, 52 or 60 words, the part the cipher uses. The comparison stops there because the two
        // contexts started with different contents, zeros and noise, which may remain behind the
        // round keys.
        const uint32_t words = 4 * (AesRoundsForKeyLength(keyLength) + 1);
        EXPECT_EQ(0, std::memcmp(alone.DecryptSchedule.roundKeys, keyed.DecryptSchedule.roundKeys,
                                 4 * words))
            << keyLength;
        const uint32_t got = alone.DecryptSchedule.roundInfo; // packed: read, not bound
        const uint32_t want = keyed.DecryptSchedule.roundInfo;
        EXPECT_EQ(got, want) << keyLength;
    }
}

TEST_F(AesProcessorForm, SameCiphertextsAsTheTableForm) {
    std::mt19937 rng(14);
    for (int trial = 0; trial < 3000; ++trial) {
        // Cycles through 16, 24 and 32 bytes, giving 1000 trials for each key size.
        const uint32_t keyLength = 16 + 8 * uint32_t(trial % 3);
        const auto key = tv::test::RandomBytes(rng, keyLength);
        const auto block = tv::test::RandomBytes(rng, 16);
        VaultCipherContext table{}, processor{};
        tv::test::SetKeys(tv::test::TableForm, key.data(), keyLength, &table);
        tv::test::SetKeys(tv::test::ProcessorForm, key.data(), keyLength, &processor);
        uint8_t c1[16], c2[16], p1[16], p2[16];
        // Each form runs on the schedule it built itself, which matters for decryption, where the
        // round keys are ordered differently.
        ASSERT_EQ(AesTableEncryptBlock(block.data(), c1, &table.EncryptSchedule), 0u);
        ASSERT_EQ(AesNiEncryptBlock(block.data(), c2, &processor.EncryptSchedule), 0u);
        ASSERT_EQ(0, std::memcmp(c1, c2, 16)) << trial;
        // Decryption is given the random block and not the ciphertext just made, so a mistake
        // shared by both directions of one form cannot cancel out.
        ASSERT_EQ(AesTableDecryptBlock(block.data(), p1, &table.DecryptSchedule), 0u);
        ASSERT_EQ(AesNiDecryptBlock(block.data(), p2, &processor.DecryptSchedule), 0u);
        ASSERT_EQ(0, std::memcmp(p1, p2, 16)) << trial;
    }
}

} // namespace
