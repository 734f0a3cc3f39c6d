// Vault files made by CreateDisk checked against an independent decoder
// written from the file format with OpenSSL.
#include "support/test_support.h"
#include "support/decode/vault_oracle.h"

#include <gtest/gtest.h>

#include <random>

using namespace tv::test;

TEST(Oracle, CreatedVaultsDecodeIndependently) {
    TempDir dir;
    struct {
        uint64_t diskSize;
        std::u16string password;
    } cases[] = {{1024, U16("eight ch")},
                 {64 * 1024, u"\u00e9t\u00e9 \u4e2d\u6587 password"},
                 {3 * 512, Repeat(u'\xFFFD', 256)},
                 {1024, Repeat(u'k', 33)}}; // long enough to be hashed as an HMAC key
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::string name = "v" + std::to_string(n++);
        ASSERT_EQ(CreateDisk(W(dir.widePath(name)), W(c.password), c.diskSize, 0), TV_CREATE_OK);
        std::vector<uint8_t> file = ReadFileBytes(dir.file(name));
        oracle::Decoded d = oracle::DecodeVault(file, c.password);
        ASSERT_EQ(d.error, "");
        EXPECT_EQ(d.diskSize, c.diskSize);
        EXPECT_EQ(d.vaultId.size(), 38u);
        EXPECT_EQ(oracle::FirstNonZeroDataOffset(file, d.passwordKey), 0u);
        EXPECT_EQ(oracle::DecodeVault(file, c.password + u"x").error,
                  "check value does not match: wrong password");
    }
}
