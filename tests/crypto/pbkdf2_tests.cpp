/*
 * Checks the PBKDF2-HMAC-SHA-1 code at three levels: single blocks, byte strings of any length,
 * and the vault key made from a UTF-16 password. Published vectors and fixed keys pin the results,
 * and further tests tie the levels together by comparing one with another. Two helpers return keys
 * as hex, so two digits stand for one byte wherever a test cuts a string.
 */
#include "crypto/pbkdf2.h"
#include "crypto_test_util.h"
#include "support/forms/sha1_form_list.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Pbkdf2 : public tv::test::Sha1FormTest {};

std::string Derive(const std::vector<uint8_t>& password, const std::vector<uint8_t>& salt,
                   uint32_t iterations, uint32_t length) {
    // Eight marker bytes follow the key. They catch a last block that is copied whole: for a
    // length of 25 the second block has 20 bytes, of which only 5 may be written.
    std::vector<uint8_t> key(length + 8, 0xEE);
    Pbkdf2HmacSha1(password.data(), uint32_t(password.size()), salt.data(), uint32_t(salt.size()),
                   iterations, key.data(), length);
    for (size_t i = length; i < key.size(); ++i) {
        EXPECT_EQ(key[i], 0xEE) << "wrote past the key at " << i;
    }
    return tv::test::ToHex(key.data(), length);
}

// DeriveVaultKey gets no length, so it relies on the zero unit that c_str() puts at the end. The
// password must not contain a zero unit of its own.
std::string VaultKey(const std::u16string& password, const uint8_t salt[64]) {
    uint8_t key[32];
    DeriveVaultKey(reinterpret_cast<const TvChar16*>(password.c_str()), salt, key);
    return tv::test::ToHex(key, 32);
}

TEST_P(Pbkdf2, Rfc6070TestCases) {
    using tv::test::Bytes;
    EXPECT_EQ(Derive(Bytes("password"), Bytes("salt"), 1, 20),
              "0c60c80f961f0e71f3a9b524af6012062fe037a6");
    EXPECT_EQ(Derive(Bytes("password"), Bytes("salt"), 2, 20),
              "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    EXPECT_EQ(Derive(Bytes("password"), Bytes("salt"), 4096, 20),
              "4b007901b765489abead49d926f721d065a429c1");
    EXPECT_EQ(Derive(Bytes("passwordPASSWORDpassword"),
                     Bytes("saltSALTsaltSALTsaltSALTsaltSALTsalt"), 4096, 25),
              "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The explicit lengths 9 and 5 keep the embedded zero bytes. Built from the bare literals, the
    // views would stop at "pass" and "sa".
    EXPECT_EQ(Derive(Bytes(std::string_view("pass\0word", 9)), Bytes(std::string_view("sa\0lt", 5)),
                     4096, 16),
              "56fa6aa75548099dcc37d7f03425e0c3");
}

TEST_P(Pbkdf2, ShorterOutputsArePrefixesAndBlocksComeInIndexOrder) {
    const auto password = tv::test::Bytes("pw");
    const auto salt = tv::test::Bytes("NaCl");
    // 80 bytes are exactly four blocks of 20, or 160 hex digits, which the loops below cut up by
    // length and by block.
    const std::string full = Derive(password, salt, 3, 80);
    for (uint32_t length : {1u, 19u, 20u, 21u, 32u, 40u, 64u}) {
        EXPECT_EQ(Derive(password, salt, 3, length), full.substr(0, 2 * length)) << length;
    }
    // Block numbers start at 1, as in the PBKDF2 standard. Block 3 must equal the 40 digits from
    // position 80.
    for (uint8_t index = 1; index <= 4; ++index) {
        uint8_t block[20];
        Pbkdf2Block(password.data(), uint32_t(password.size()), salt.data(), uint32_t(salt.size()),
                    3, block, index);
        EXPECT_EQ(tv::test::ToHex(block, 20), full.substr(40 * (index - 1), 40)) << int(index);
    }
}

class DeriveVaultKeyTest : public tv::test::Sha1FormTest {
  protected:
    void SetUp() override {
        // The override replaces the base version, so the base setup has to be called explicitly.
        tv::test::Sha1FormTest::SetUp();
        for (int i = 0; i < 64; ++i) {
            salt[i] = uint8_t(i);
        }
    }
    // GoogleTest builds a new fixture object for each test, so a test may change the salt without
    // affecting the others.
    uint8_t salt[64];
};

TEST_P(DeriveVaultKeyTest, KnownKeys) {
    // PBKDF2-HMAC-SHA-1 of the UTF-16LE bytes, salt 00 01 .. 3f, 2000 iterations.
    EXPECT_EQ(VaultKey(u"Correct Horse", salt),
              "e630f82aaddb1fd03968319c3daa85ff5b327f112ef4a36b1b4b344f55eeee0a");
    // 32 code units: 64 bytes, the HMAC key as it stands.
    EXPECT_EQ(VaultKey(std::u16string(32, u'A'), salt),
              "e5b9320ea42763d134230e617f85c66885dfa8695f686bc61d0744b809369841");
    // 33 code units: 66 bytes, replaced by their digest.
    EXPECT_EQ(VaultKey(std::u16string(33, u'A'), salt),
              "f8dfb1b4be5c215376a9481ea3b453763bc947713ac0818f3d64d9854470fb8d");
    // Code units above 0xFF, and a surrogate pair, low byte first.
    EXPECT_EQ(VaultKey(u"p\u00e4ssw\u00f6rd\u20ac\U0001F510", salt),
              "789358e002dc07fc88d66e2cbc8b0edd27766042cb603af938e47fbeb8a55efe");
}

TEST_P(DeriveVaultKeyTest, TakesTheCodeUnitsLowByteFirstWithoutTheTerminator) {
    // Units below 0x100 give a zero high byte ('P' becomes 50 00), so the end of the password has
    // to be found by whole units and not by the first zero byte. U+1234 becomes 34 12.
    const std::u16string password = u"Pa\u0101ss\u00ff\u1234x";
    std::vector<uint8_t> bytes;
    for (char16_t unit : password) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    const std::vector<uint8_t> saltBytes(salt, salt + 64);
    EXPECT_EQ(VaultKey(password, salt), Derive(bytes, saltBytes, 2000, 32));
    // A 20-byte key is the first block alone, and the vault key must begin with it.
    EXPECT_EQ(VaultKey(password, salt).substr(0, 40), Derive(bytes, saltBytes, 2000, 20));
}

TEST_P(DeriveVaultKeyTest, OneChangedUnitOrSaltByteGivesAnUnrelatedKey) {
    const std::string base = VaultKey(u"password1", salt);
    EXPECT_EQ(VaultKey(u"password1", salt), base);
    EXPECT_NE(VaultKey(u"password2", salt), base);
    salt[63] ^= 1;
    const std::string changed = VaultKey(u"password1", salt);
    EXPECT_NE(changed, base);
    int equalBytes = 0;
    for (size_t i = 0; i < base.size(); i += 2) {
        // Compares byte by byte, two digits at a time. Two unrelated 32-byte keys agree in 32 /
        // 256 = 0.125 places on average, so four or more would point to a relation. The inputs are
        // fixed, so the outcome does not vary between runs.
        equalBytes += base.substr(i, 2) == changed.substr(i, 2);
    }
    EXPECT_LT(equalBytes, 4);
}

TVC_INSTANTIATE_SHA1_FORMS(Pbkdf2);
TVC_INSTANTIATE_SHA1_FORMS(DeriveVaultKeyTest);

} // namespace
