// Headers from the independent decoder's twin encoder opened by the library,
// and headers the library re-wraps decoded independently.
#include "support/test_support.h"
#include "support/decode/vault_oracle.h"

#include "vault/key_wrap.h"

#include <gtest/gtest.h>

#include <random>

using namespace tv::test;

namespace {

const WCHAR* P(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

} // namespace

TEST(Oracle, LibraryOpensHeadersOfTheTwinEncoder) {
    // The fixed seed repeats the same keys, salts and sizes on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    for (int i = 0; i < 8; ++i) {
        oracle::Key key;
        std::array<uint8_t, 64> salt;
        for (auto& b : key) {
            b = uint8_t(rng());
        }
        for (auto& b : salt) {
            b = uint8_t(rng());
        }
        // Lengths grow by 31 from 8 units of "A" to 225 of "H", inside the 8 to 256 limits even
        // with the extra "?" below.
        const std::u16string password = Repeat(char16_t(0x41 + i), 8 + 31 * i);
        // Sizes are whole 512-byte sectors, from 1024 bytes up.
        const uint64_t diskSize = 512ull * (2 + rng() % 100000);
        std::vector<uint8_t> header = oracle::EncodeHeader(password, diskSize, key, salt);
        std::vector<uint8_t> wrong = header;
        // Tried on the copy, because a failed unlock still deciphers in place and would spoil the
        // header for the right password.
        EXPECT_EQ(UnlockVaultHeader(wrong.data(), P(password + u"?")), 7u);
        ASSERT_EQ(UnlockVaultHeader(header.data(), P(password)), 0u);
        EXPECT_TRUE(std::equal(key.begin(), key.end(), header.begin() + 173));
        EXPECT_EQ(Le64(header.data() + 165), diskSize);
    }
}

TEST(Oracle, ChangedPasswordDecodesIndependently) {
    TempDir dir;
    const std::u16string first = U16("first password"), second = U16("second password");
    ASSERT_EQ(CreateDisk(W(dir.widePath("v")), W(first), 2048, 0), TV_CREATE_OK);
    std::vector<uint8_t> file = ReadFileBytes(dir.file("v"));
    // The first 205 bytes are the header; unlocking and re-wrapping them here leaves the file on
    // disk alone.
    std::vector<uint8_t> header(file.begin(), file.begin() + 205);
    ASSERT_EQ(UnlockVaultHeader(header.data(), P(first)), 0u);
    ASSERT_EQ(RewrapVaultHeader(header.data(), P(second)), 0u);
    // Puts the new header before the old data area in memory. The disk still holds the first
    // password's header, which the next line decodes as the reference.
    std::copy(header.begin(), header.end(), file.begin());
    oracle::Decoded before = oracle::DecodeVault(ReadFileBytes(dir.file("v")), first);
    oracle::Decoded after = oracle::DecodeVault(file, second);
    ASSERT_EQ(after.error, "");
    // Changing the password must keep the vault key, or the data area, which was not rewritten,
    // could no longer be read.
    EXPECT_EQ(after.vaultKey, before.vaultKey);
    // The old password must stop working on the changed vault.
    EXPECT_NE(oracle::DecodeVault(file, first).error, "");
}
