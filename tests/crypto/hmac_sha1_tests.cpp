/*
 * Checks HmacSha1 against the RFC 2202 vectors, with empty input, and around the key length where
 * HMAC starts to hash the key. Most checks go through one helper that turns the 20-byte result
 * into hex, so expected values are plain lower-case strings. The fixture builds on the shared
 * SHA-1 form fixture, and the tests run only through the instantiation at the end.
 */
#include "crypto/hmac_sha1.h"
#include "crypto/sha1.h"
#include "crypto_test_util.h"
#include "support/forms/sha1_form_list.h"

#include <gtest/gtest.h>

namespace {

class HmacSha1Mac : public tv::test::Sha1FormTest {};

// Narrows the sizes to the types HmacSha1 takes, a signed 32-bit key length and an unsigned data
// length, so it suits only inputs that fit them.
std::string Mac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
    uint8_t mac[20];
    HmacSha1(key.data(), int32_t(key.size()), data.data(), uint32_t(data.size()), mac);
    return tv::test::ToHex(mac, 20);
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) {
    return std::vector<uint8_t>(n, b);
}

TEST_P(HmacSha1Mac, Rfc2202TestCases) {
    std::vector<uint8_t> key4;
    for (uint8_t b = 1; b <= 25; ++b) {
        key4.push_back(b);
    }
    // In the order of the RFC, so that i + 1 in the failure text is its case number. The
    // truncation case expects the full 20 bytes here, and the last two have 80-byte keys, longer
    // than SHA-1's 64-byte block.
    const struct {
        std::vector<uint8_t> key, data;
        const char* mac;
    } cases[] = {
        {Repeat(0x0B, 20), tv::test::Bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {tv::test::Bytes("Jefe"), tv::test::Bytes("what do ya want for nothing?"),
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeat(0xAA, 20), Repeat(0xDD, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {key4, Repeat(0xCD, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeat(0x0C, 20), tv::test::Bytes("Test With Truncation"),
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeat(0xAA, 80),
         tv::test::Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeat(0xAA, 80),
         tv::test::Bytes(
             "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Mac(cases[i].key, cases[i].data), cases[i].mac) << "case " << i + 1;
    }
}

TEST_P(HmacSha1Mac, EmptyKeyAndEmptyData) {
    uint8_t mac[20];
    // With both lengths zero the pointers may be null. HMAC pads the empty key to a block of
    // zeros.
    HmacSha1(nullptr, 0, nullptr, 0, mac);
    EXPECT_EQ(tv::test::ToHex(mac, 20), "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");
}

TEST_P(HmacSha1Mac, OnlyKeysLongerThanOneBlockAreReplacedByTheirDigest) {
    const auto data = tv::test::Bytes("message");
    // 64 is the longest key used as it stands and 65 the shortest that is hashed first. The
    // 20-byte digest is itself a short key, so passing it directly must give the same MAC for 65
    // and 200 but not for 64.
    for (size_t length : {64u, 65u, 200u}) {
        const auto key = Repeat(0x42, length);
        Sha1Context context;
        Sha1Begin(&context);
        Sha1Update(key.data(), uint32_t(key.size()), &context);
        std::vector<uint8_t> digest(20);
        Sha1End(digest.data(), &context);
        if (length > 64) {
            EXPECT_EQ(Mac(key, data), Mac(digest, data)) << length;
        } else {
            EXPECT_NE(Mac(key, data), Mac(digest, data)) << length;
        }
    }
}

TVC_INSTANTIATE_SHA1_FORMS(HmacSha1Mac);

} // namespace
