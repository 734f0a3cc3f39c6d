// Differential tests against OpenSSL's libcrypto as an independent oracle.
#include "crypto/hmac_sha1.h"
#include "crypto/pbkdf2.h"
#include "crypto/sha1.h"
#include "crypto_test_util.h"
#include "support/forms/sha1_form_list.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace {

// Separate fixture types give each algorithm its own test suite name, and each needs its own
// instantiation at the end of the file.
class Sha1AgainstOpenSsl : public tv::test::Sha1FormTest {};
class HmacSha1AgainstOpenSsl : public tv::test::Sha1FormTest {};
class Pbkdf2AgainstOpenSsl : public tv::test::Sha1FormTest {};

// Lets unique_ptr release the context on every way out of OpenSslAes, including the early return
// of a failed ASSERT.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs a single 16-byte block through ECB, which is the bare AES block operation. It returns void
// because the ASSERT macros need that, so the result goes to out. A key that is neither 16 nor 24
// bytes long selects AES-256 and must therefore have 32.
void OpenSslAes(const std::vector<uint8_t>& key, const uint8_t* in, uint8_t* out, bool encrypt) {
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0),
              1);
    // With padding on, OpenSSL holds back the last block when decrypting until the final call,
    // which is not made here, and the length check below would see 0 instead of 16.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int length = 0;
    ASSERT_EQ(EVP_CipherUpdate(ctx.get(), out, &length, in, 16), 1);
    ASSERT_EQ(length, 16);
}

class AesAgainstOpenSsl : public ::testing::TestWithParam<tv::test::AesForm> {
  protected:
    void SetUp() override { TVC_REQUIRE_FORM(GetParam()); }
};

TEST_P(AesAgainstOpenSsl, RandomKeysAndBlocks) {
    const tv::test::AesForm& form = GetParam();
    // A fixed seed makes every run draw the same keys and blocks, so the trial number in a failure
    // is enough to find the case again.
    std::mt19937 rng(21);
    for (int trial = 0; trial < 3000; ++trial) {
        // The key size changes with trial % 3 and the unit of the length with trial % 2, so six
        // trials in a row cover every pairing: 16 bytes, 192 bits, 32 bytes, 128 bits, 24 bytes,
        // 256 bits.
        const uint32_t keyLength = 16 + 8 * uint32_t(trial % 3);
        const auto key = tv::test::RandomBytes(rng, keyLength);
        VaultCipherContext context{};
        tv::test::SetKeys(form, key.data(), trial % 2 ? keyLength * 8 : keyLength, &context);
        for (int block = 0; block < 4; ++block) {
            const auto in = tv::test::RandomBytes(rng, 16);
            uint8_t ours[16], theirs[16];
            ASSERT_EQ(form.encryptBlock(in.data(), ours, &context.EncryptSchedule), 0u);
            OpenSslAes(key, in.data(), theirs, true);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 16)) << trial;
            // Decrypts the random input itself and not the ciphertext just made, so an error that
            // cancels out in a round trip is still found.
            ASSERT_EQ(form.decryptBlock(in.data(), ours, &context.DecryptSchedule), 0u);
            OpenSslAes(key, in.data(), theirs, false);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 16)) << trial;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, AesAgainstOpenSsl,
                         ::testing::Values(tv::test::TableForm, tv::test::ProcessorForm),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(Sha1AgainstOpenSsl, RandomLengthsInRandomSplits) {
    std::mt19937 rng(22);
    for (int trial = 0; trial < 500; ++trial) {
        // The first 200 trials take each length from 0 to 199, which covers every position of the
        // message end within a 64-byte block. Later ones go up to 4999.
        const size_t length = trial < 200 ? size_t(trial) : rng() % 5000;
        const auto message = tv::test::RandomBytes(rng, length);
        Sha1Context context;
        Sha1Begin(&context);
        size_t at = 0;
        while (at < length) {
            // A piece can be 0 bytes long, so empty updates in the middle of a message are tested
            // too. The second argument to min keeps the last piece within the message.
            const size_t piece = std::min<size_t>(rng() % 200, length - at);
            Sha1Update(message.data() + at, uint32_t(piece), &context);
            at += piece;
        }
        uint8_t ours[20], theirs[20];
        Sha1End(ours, &context);
        SHA1(message.data(), message.size(), theirs);
        ASSERT_EQ(0, std::memcmp(ours, theirs, 20)) << length;
    }
}

TEST_P(HmacSha1AgainstOpenSsl, KeyLengthsZeroTo200) {
    std::mt19937 rng(23);
    // Passes through the block size, so keys that are padded (up to 64 bytes) and keys that are
    // hashed first (from 65) are both compared.
    for (int keyLength = 0; keyLength <= 200; ++keyLength) {
        for (int trial = 0; trial < 4; ++trial) {
            const auto key = tv::test::RandomBytes(rng, size_t(keyLength));
            const auto data = tv::test::RandomBytes(rng, rng() % 300);
            uint8_t ours[20], theirs[20];
            unsigned theirLength = 0;
            HmacSha1(key.data(), keyLength, data.data(), uint32_t(data.size()), ours);
            // OpenSSL wants a non-null key pointer even for an empty key.
            static const uint8_t none = 0;
            ASSERT_NE(HMAC(EVP_sha1(), keyLength ? key.data() : &none, keyLength, data.data(),
                           data.size(), theirs, &theirLength),
                      nullptr);
            ASSERT_EQ(0, std::memcmp(ours, theirs, 20)) << keyLength;
        }
    }
}

TEST_P(Pbkdf2AgainstOpenSsl, RandomParameters) {
    std::mt19937 rng(24);
    struct Case {
        size_t password, salt;
        uint32_t iterations, length;
    };
    // Chosen edges: 2000 iterations for 32 bytes from a 64-byte salt, as for a vault key; 5100
    // bytes, which are 255 blocks of 20 and so the highest block number that fits in a byte;
    // passwords of 64 and 65 bytes on both sides of the HMAC block size; and empty input with the
    // smallest counts.
    std::vector<Case> cases = {
        {8, 64, 2000, 32}, {64, 64, 5, 5100}, {65, 3, 2, 5100}, {0, 0, 1, 1}};
    for (int i = 0; i < 150; ++i) {
        // Values in a braced list are evaluated from left to right, so the generator's sequence
        // always lands in the same fields. Adding 1 keeps the iteration count and the length above
        // zero.
        cases.push_back(
            {rng() % 150, rng() % 100, uint32_t(1 + rng() % 40), uint32_t(1 + rng() % 300)});
    }
    for (const Case& c : cases) {
        const auto password = tv::test::RandomBytes(rng, c.password);
        const auto salt = tv::test::RandomBytes(rng, c.salt);
        std::vector<uint8_t> ours(c.length), theirs(c.length);
        Pbkdf2HmacSha1(password.data(), uint32_t(password.size()), salt.data(),
                       uint32_t(salt.size()), c.iterations, ours.data(), c.length);
        // Stands in for the data pointer of an empty vector, which may be null.
        static const uint8_t none = 0;
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(
                      reinterpret_cast<const char*>(c.password ? password.data() : &none),
                      int(c.password), c.salt ? salt.data() : &none, int(c.salt), int(c.iterations),
                      int(c.length), theirs.data()),
                  1);
        ASSERT_EQ(ours, theirs) << c.password << " " << c.salt << " " << c.iterations << " "
                                << c.length;
    }
}

TVC_INSTANTIATE_SHA1_FORMS(Sha1AgainstOpenSsl);
TVC_INSTANTIATE_SHA1_FORMS(HmacSha1AgainstOpenSsl);
TVC_INSTANTIATE_SHA1_FORMS(Pbkdf2AgainstOpenSsl);

} // namespace
