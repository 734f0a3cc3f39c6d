/*
 * Checks streaming SHA-1 from the start of a context to the finished digest, as parameterised
 * tests. Known answers go through Digest, which makes the calls in their required order: begin,
 * update, end. The other tests hold a Sha1Context themselves, to cut the message into pieces,
 * preset the byte count or look at the block and chaining value left behind.
 */
#include "crypto/sha1.h"
#include "crypto_test_util.h"
#include "support/forms/sha1_form_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Sha1 : public tv::test::Sha1FormTest {};

std::string Digest(const std::vector<uint8_t>& message) {
    Sha1Context context;
    Sha1Begin(&context);
    Sha1Update(message.data(), uint32_t(message.size()), &context);
    uint8_t digest[20];
    Sha1End(digest, &context);
    return tv::test::ToHex(digest, 20);
}

TEST_P(Sha1, Fips180Examples) {
    EXPECT_EQ(Digest(tv::test::Bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest(tv::test::Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes is exactly 15625 blocks of 64, so the padding takes a block of its own.
    EXPECT_EQ(Digest(std::vector<uint8_t>(1000000, 'a')),
              "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1, LengthsAroundTheBlockBoundary) {
    // n times 'a': at 55 the length still fits, 56 to 63 need one more block,
    // at 64 the data block is compressed before padding.
    const struct {
        // 119 and 120 repeat the 55 and 56 cases one block later: 64 + 55 still has room for the
        // length, 64 + 56 does not.
        size_t length;
        const char* digest;
    } cases[] = {
        {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {55, "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {65, "11655326c708d70319be2610e8a57d9a5b959d3b"},
        {119, "ee971065aaa017e0632a8ca6c77bb3bf8b1dfc56"},
        {120, "f34c1488385346a55709ba056ddd08280dd4c6d6"},
        {128, "ad5b3fdbcb526778c2839d2f151ea753995e26a0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Digest(std::vector<uint8_t>(c.length, 'a')), c.digest) << c.length;
    }
}

TEST_P(Sha1, AnySplitGivesTheSameDigest) {
    std::mt19937 rng(1);
    const auto message = tv::test::RandomBytes(rng, 1000);
    const std::string whole = Digest(message);
    // Pieces of 0 to 149 bytes may stay inside a block, fill it exactly or run across up to three
    // boundaries.
    for (int trial = 0; trial < 200; ++trial) {
        Sha1Context context;
        Sha1Begin(&context);
        size_t at = 0;
        while (at < message.size()) {
            // Zero-length pieces included.
            const size_t piece = std::min<size_t>(rng() % 150, message.size() - at);
            Sha1Update(message.data() + at, uint32_t(piece), &context);
            at += piece;
        }
        // A null pointer with length zero must be accepted and must not change the digest.
        Sha1Update(nullptr, 0, &context);
        uint8_t digest[20];
        Sha1End(digest, &context);
        ASSERT_EQ(tv::test::ToHex(digest, 20), whole) << trial;
    }
}

TEST_P(Sha1, CountCarriesIntoTheHighWordAndTheLengthCountsTheWholeTotal) {
    Sha1Context context;
    Sha1Begin(&context);
    // The preset is a multiple of 64, which agrees with a block that has nothing buffered. Adding
    // 100 gives 2^32 + 36.
    context.countLow = 0xFFFFFFC0; // as if 2^32 - 64 bytes had gone in
    const std::vector<uint8_t> data(100, 0x61);
    Sha1Update(data.data(), uint32_t(data.size()), &context);
    EXPECT_EQ(context.countHigh, 1u);
    EXPECT_EQ(context.countLow, 36u);
    uint8_t digest[20];
    Sha1End(digest, &context);
    // (2^32 + 36) * 8 = 0x0000000800000120, most significant byte first.
    EXPECT_EQ(tv::test::ToHex(context.block + 56, 8), "0000000800000120");
}

TEST_P(Sha1, EndLeavesThePaddedFinalBlockAndTheChainingValue) {
    Sha1Context context;
    Sha1Begin(&context);
    Sha1Update(reinterpret_cast<const uint8_t*>("abc"), 3, &context);
    uint8_t digest[20];
    Sha1End(digest, &context);
    // The block must still be in message byte order after compression, with the length of 3 * 8 =
    // 24 bits in its last byte.
    uint8_t expected[64] = {'a', 'b', 'c', 0x80};
    expected[63] = 24;
    EXPECT_EQ(0, std::memcmp(context.block, expected, 64));
    EXPECT_EQ(context.hash[0], 0xA9993E36u);
    EXPECT_EQ(context.hash[4], 0x9CD0D89Du);
}

TEST_P(Sha1, CompressIgnoresAndKeepsTheCountWords) {
    Sha1Context a, b;
    for (auto* c : {&a, &b}) {
        Sha1Begin(c);
        for (int i = 0; i < 64; ++i) {
            c->block[i] = uint8_t(i * 3);
        }
    }
    // Same block and chaining value, different counts: a compression that mixed in or updated a
    // count would show below.
    a.countLow = 0x12345678;
    a.countHigh = 0x9ABCDEF0;
    b.countLow = 7;
    Sha1Compress(&a);
    Sha1Compress(&b);
    EXPECT_EQ(0, std::memcmp(a.hash, b.hash, sizeof a.hash));
    EXPECT_EQ(0, std::memcmp(a.block, b.block, sizeof a.block));
    EXPECT_EQ(a.countLow, 0x12345678u);
    EXPECT_EQ(a.countHigh, 0x9ABCDEF0u);
    EXPECT_EQ(b.countLow, 7u);
    EXPECT_EQ(b.countHigh, 0u);
}

TVC_INSTANTIATE_SHA1_FORMS(Sha1);

} // namespace
