// Password rules, and making, opening and re-wrapping a KeyBlock.
#include "support/decode/crc32_reference.h"
#include "support/test_support.h"

#include "crypto/whitened.h"
#include "vault/key_wrap.h"
#include "vault/password_rules.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

using namespace tv::test;

namespace {

// A view, not a copy: the string must outlive the pointer. A temporary passed straight into a call
// lives until that statement ends.
const WCHAR* P(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

using Header = std::array<uint8_t, HeaderLength>;

// A header as BuildVaultHeader is handed it here: the three fixed fields set and the rest zero.
Header FreshHeader() {
    Header h{};
    PutLe32(h.data() + field::Magic, MagicValue);
    h[field::Version] = VersionValue;
    PutLe32(h.data() + field::HeaderSize, HeaderLength);
    return h;
}

// EXPECT is used because gtest's ASSERT needs a function returning void; after a failed build the
// test goes on with whatever header came back.
Header Built(const std::u16string& password, uint64_t diskSize) {
    Header h = FreshHeader();
    EXPECT_EQ(BuildVaultHeader(h.data(), P(password), diskSize, nullptr), 0u);
    return h;
}

const std::u16string Good = U16("correct horse battery");
const std::u16string Other = U16("another good password");

} // namespace

TEST(PasswordRules, LengthLimits) {
    struct {
        size_t units;
        // The cases sit on both sides of each limit: 7 units are too short, 8 and 256 pass, 257
        // are too long.
        bool tooShort, tooLong;
    } cases[] = {{0, true, false},    {7, true, false},   {8, false, false},
                 {256, false, false}, {257, false, true}, {4000, false, true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.units);
        std::u16string p = Repeat(u'x', c.units);
        EXPECT_EQ(IsPasswordTooShort(P(p)), c.tooShort);
        EXPECT_EQ(IsPasswordTooLong(P(p)), c.tooLong);
    }
    // A null password is neither too short nor too long; BuildVaultHeader refuses it with a code
    // of its own, 1.
    EXPECT_FALSE(IsPasswordTooShort(nullptr));
    EXPECT_FALSE(IsPasswordTooLong(nullptr));
}

TEST(KeyWrap, BuildsAHeaderThatOpensWithItsPassword) {
    Header built = Built(Good, 1 << 20);
    EXPECT_EQ(Le64(built.data() + 9), 1u << 20);

    // VaultId: "{8-4-4-4-12}" in upper-case hex, its NUL, then two zero bytes.
    std::u16string id;
    // Forty units of two bytes from offset 17 fill bytes 17 to 96, right up to the salt at 97.
    for (int i = 0; i < 40; ++i) {
        id.push_back(char16_t(Le16(built.data() + 17 + 2 * i)));
    }
    ASSERT_EQ(id[0], u'{');
    ASSERT_EQ(id[37], u'}');
    EXPECT_EQ(id[38], 0);
    EXPECT_EQ(id[39], 0);
    for (int i = 1; i < 37; ++i) {
        // The brace takes index 0 and eight digits take 1 to 8, so the first dash is at 9; groups
        // of four put the others at 14, 19 and 24.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            EXPECT_EQ(id[i], u'-');
        } else {
            EXPECT_TRUE((id[i] >= u'0' && id[i] <= u'9') || (id[i] >= u'A' && id[i] <= u'F'));
        }
    }

    // Unlocking works in place, so built is kept as the enciphered side of the comparisons.
    Header opened = built;
    ASSERT_EQ(UnlockVaultHeader(opened.data(), P(Good)), 0u);
    // Once open, the key block holds the check value at 161, the disk size at 165 and the 32-byte
    // key at 173; the check value is the CRC-32 of that key.
    EXPECT_EQ(Le32(opened.data() + 161), Crc32Reference(opened.data() + 173, 32));
    EXPECT_EQ(Le64(opened.data() + 165), 1u << 20);
    // Only whole blocks are enciphered: the last 12 key bytes lie open.
    EXPECT_EQ(0, std::memcmp(built.data() + 193, opened.data() + 193, 12));
    // The key block is 4 + 8 + 32 = 44 bytes, of which two 16-byte cipher blocks, bytes 161 to
    // 192, are enciphered.
    EXPECT_NE(0, std::memcmp(built.data() + 161, opened.data() + 161, 32));
    EXPECT_EQ(0, std::memcmp(built.data(), opened.data(), 161));
}

TEST(KeyWrap, WrongPasswordAndDamagedSize) {
    Header built = Built(Good, 4096);
    Header wrong = built;
    // Code 7 is the wrong password. The copy is needed because even a failed unlock changes the
    // header.
    EXPECT_EQ(UnlockVaultHeader(wrong.data(), P(Other)), 7u);
    EXPECT_NE(0, std::memcmp(built.data() + 161, wrong.data() + 161, 32)); // deciphered anyway
    EXPECT_EQ(0, std::memcmp(built.data() + 193, wrong.data() + 193, 12));

    Header damaged = built;
    PutLe64(damaged.data() + 9, 8192); // the unenciphered size, changed after building
    // The password is right, so the check value holds, but the enciphered size still says 4096
    // against 8192 outside: that gives 11 and not 7.
    EXPECT_EQ(UnlockVaultHeader(damaged.data(), P(Good)), 11u);
}

TEST(KeyWrap, RewrapSameAndNewPassword) {
    Header built = Built(Good, 4096);
    Header same = built;
    ASSERT_EQ(UnlockVaultHeader(same.data(), P(Good)), 0u);
    ASSERT_EQ(RewrapVaultHeader(same.data(), P(Good)), 0u);
    // The salt is kept, so the same password gives the same wrapping key and the same bytes. This
    // would fail if re-wrapping drew a new salt.
    EXPECT_EQ(same, built);

    Header changed = built;
    ASSERT_EQ(UnlockVaultHeader(changed.data(), P(Good)), 0u);
    // The open state before the new password goes on, to compare with the header once it has been
    // unlocked again.
    Header opened = changed;
    ASSERT_EQ(RewrapVaultHeader(changed.data(), P(Other)), 0u);
    for (size_t i = 0; i < built.size(); ++i) {
        // A new password may change the 32 enciphered bytes and nothing else: the id, the salt and
        // the open tail of the key stay.
        if (i < 161 || i > 192) {
            EXPECT_EQ(changed[i], built[i]) << "byte " << i;
        }
    }
    EXPECT_NE(0, std::memcmp(changed.data() + 161, built.data() + 161, 32));
    // The old password is tried on a copy, as the failed attempt would garble the key block that
    // the next unlock needs.
    Header withOld = changed;
    EXPECT_EQ(UnlockVaultHeader(withOld.data(), P(Good)), 7u);
    ASSERT_EQ(UnlockVaultHeader(changed.data(), P(Other)), 0u);
    EXPECT_EQ(changed, opened); // the same key, size and check value
}

// Both builds get the same password and size, so any difference comes from the build itself. The
// enciphered block would differ through the salt alone; the open tail shows that the key is new
// too.
TEST(KeyWrap, EveryHeaderIsNew) {
    Header a = Built(Good, 4096);
    Header b = Built(Good, 4096);
    auto differs = [&](size_t offset, size_t length) {
        return std::memcmp(a.data() + offset, b.data() + offset, length) != 0;
    };
    EXPECT_TRUE(differs(17, 80));  // VaultId
    EXPECT_TRUE(differs(97, 64));  // Salt
    EXPECT_TRUE(differs(161, 32)); // enciphered KeyBlock
    EXPECT_TRUE(differs(193, 12)); // open tail of VaultKey
}

TEST(KeyWrap, BuildRefusesMissingOrShortPasswords) {
    Header h = FreshHeader();
    EXPECT_EQ(BuildVaultHeader(h.data(), nullptr, 4096, nullptr), 1u);
    EXPECT_EQ(BuildVaultHeader(h.data(), P(Repeat(u'x', 7)), 4096, nullptr), 2u);
    // A refused build leaves the header exactly as it was handed in.
    EXPECT_EQ(h, FreshHeader());
}

TEST(KeyWrap, BuildHandsItsContextToTheCaller) {
    Header h = FreshHeader();
    // Passing an address instead of null leaves the cipher context with the caller, who frees it
    // with FreeCipherContext.
    VaultCipherContext* context = nullptr;
    ASSERT_EQ(BuildVaultHeader(h.data(), P(Good), 4096, &context), 0u);
    ASSERT_NE(context, nullptr);
    // It holds the schedules of the password key, not of VaultKey.
    uint8_t passwordKey[32];
    // The salt at 97 was written by the build, so the key can be derived only after it.
    DeriveVaultKey(P(Good), h.data() + 97, passwordKey);
    VaultCipherContext* expected = AllocCipherContext();
    ASSERT_NE(expected, nullptr);
    SetCipherKey(passwordKey, expected);
    // Equal zero blocks go through both contexts; equal output shows that they hold the same key,
    // without looking into the schedules.
    uint8_t a[32] = {}, b[32] = {};
    WhitenedEncrypt(a, sizeof a, 1, context);
    WhitenedEncrypt(b, sizeof b, 1, expected);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    FreeCipherContext(expected);
    FreeCipherContext(context);
}

TEST(KeyWrap, PasswordsAreCodeUnitsWithoutNormalisation) {
    // Both read as the same text, but the accented letter is one unit here and two below, 12 units
    // against 13. With one salt for both, only that can change the key.
    const std::u16string composed = u"caf\u00e9 au lait";
    const std::u16string decomposed = u"cafe\u0301 au lait";
    uint8_t salt[64] = {1, 2, 3};
    uint8_t a[32], b[32];
    DeriveVaultKey(P(composed), salt, a);
    DeriveVaultKey(P(decomposed), salt, b);
    EXPECT_NE(0, std::memcmp(a, b, 32));
}
