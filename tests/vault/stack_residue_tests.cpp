// What the paths that hold a password key or a vault key leave on the stack
// below their caller: none of either, nor of what they were made from, once
// each path has run once.
#include "support/probes/stack_residue.h"
#include "support/test_support.h"
#include "support/decode/vault_oracle.h"

#include "format/vault_key.h"
#include "vault/cipher.h"
#include "format/key_block.h"
#include "vault/key_wrap.h"

// The SHA-1 state after one block, which the EVP interface does not show.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

namespace tv::test {
namespace {

const WCHAR* P(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t unit : text) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    }
    return out;
}

std::vector<uint8_t> StateBytes(const SHA_CTX& c) {
    const uint32_t words[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
    std::vector<uint8_t> out(sizeof words);
    std::memcpy(out.data(), words, sizeof words);
    return out;
}

// What a vault key derivation from `password` holds, computed apart with
// OpenSSL: the key; both output blocks whole (the second one's last 8 bytes
// never reach the key), also as the native words they are summed in; the
// password's HMAC pads and the SHA-1 states after them; the key's schedules.
std::vector<Secret> DerivationSecrets(const std::string& who, const std::u16string& password,
                                      const uint8_t* salt) {
    const std::vector<uint8_t> bytes = Utf16Bytes(password);
    uint8_t blocks[40];
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()),
                                     salt, 64, VaultKeyIterations, sizeof blocks, blocks),
              1);
    std::vector<Secret> out;
    out.push_back({who + " password key", std::vector<uint8_t>(blocks, blocks + 32)});
    for (int b = 0; b < 2; ++b) {
        const std::vector<uint8_t> block(blocks + 20 * b, blocks + 20 * b + 20);
        const std::string name = who + " PBKDF2 block " + std::to_string(b + 1);
        out.push_back({name, block});
        out.push_back({name + " in words", WordsSwapped(block)});
    }
    for (const uint8_t pad : {uint8_t(0x36), uint8_t(0x5c)}) {
        std::vector<uint8_t> padded(64, pad);
        for (size_t i = 0; i < bytes.size(); ++i) {
            padded[i] ^= bytes[i];
        }
        const std::string name = who + " HMAC pad " + std::to_string(pad);
        // The password's part of the pad: the rest is the constant alone.
        out.push_back({name, std::vector<uint8_t>(padded.begin(), padded.begin() + bytes.size())});
        SHA_CTX c;
        SHA1_Init(&c);
        SHA1_Update(&c, padded.data(), padded.size());
        out.push_back({name + " state", StateBytes(c)});
    }
    VaultCipherContext* context = AllocCipherContext();
    SetCipherKey(blocks, context);
    out.push_back({who + " encryption schedule",
                   std::vector<uint8_t>(ScheduleBytes(&context->EncryptSchedule),
                                        ScheduleBytes(&context->EncryptSchedule) + 240)});
    out.push_back({who + " decryption schedule",
                   std::vector<uint8_t>(ScheduleBytes(&context->DecryptSchedule),
                                        ScheduleBytes(&context->DecryptSchedule) + 240)});
    FreeCipherContext(context);
    return out;
}

// A frame that keeps a copy of a secret and returns without wiping it.
__attribute__((noinline)) void LeaveCopy(const std::vector<uint8_t>& secret) {
    uint8_t copy[32];
    std::memcpy(copy, secret.data(), sizeof copy);
    __asm__ __volatile__("" : : "r"(copy) : "memory");
}

class StackResidue : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* why = StackScanBlindness()) {
            GTEST_SKIP() << why;
        }
        std::mt19937_64 random(22);
        for (auto& b : vaultKey) {
            b = uint8_t(random());
        }
        for (auto& b : salt) {
            b = uint8_t(random());
        }
        const std::vector<uint8_t> encoded =
            oracle::EncodeHeader(password, 64 * 1024, vaultKey, salt);
        ASSERT_EQ(encoded.size(), size_t(HeaderLength));
        std::memcpy(header.data(), encoded.data(), HeaderLength);
    }

    // What deriving from these passwords holds, and the vault's own key.
    std::vector<Secret> Secrets(const std::vector<std::u16string>& passwords) const {
        std::vector<Secret> out{
            {"VaultKey", std::vector<uint8_t>(vaultKey.begin(), vaultKey.end())}};
        for (size_t i = 0; i < passwords.size(); ++i) {
            const std::vector<Secret> more =
                DerivationSecrets("password " + std::to_string(i + 1), passwords[i], salt.data());
            out.insert(out.end(), more.begin(), more.end());
        }
        return out;
    }
    // One call of a path for each that StackLeftBy makes: each works on a
    // header copy made beforehand, on the heap, and only stores its results,
    // so that nothing (a free, a check) runs over the frames the path left.
    struct Calls {
        std::vector<std::vector<uint8_t>> headers;
        std::vector<uint32_t> results;
        size_t made = 0;
        std::vector<uint8_t>& Header() { return headers[made]; }
    };
    Calls Prepared() const {
        Calls calls;
        calls.headers.assign(StackLeftByCalls, {header.begin(), header.end()});
        calls.results.assign(2 * StackLeftByCalls, 0);
        return calls;
    }

    void ExpectNoResidue(const std::function<void()>& call, const std::vector<Secret>& secrets) {
        const std::vector<std::string> found = Residue(StackLeftBy(call), secrets);
        std::string listing;
        for (size_t i = 0; i < found.size() && i < 20; ++i) {
            listing += "\n  " + found[i];
        }
        EXPECT_TRUE(found.empty()) << found.size() << " copies left on the stack:" << listing;
    }

    const std::u16string password = U16("correct horse battery");
    const std::u16string newPassword = U16("another good password");
    oracle::Key vaultKey{};
    std::array<uint8_t, 64> salt{};
    std::array<uint8_t, HeaderLength> header{};
};

// The scan sees what a frame leaves behind: else every test here passes blind.
TEST_F(StackResidue, ScanSeesACopyLeftBehind) {
    const std::vector<uint8_t> secret(vaultKey.begin(), vaultKey.end());
    const std::vector<std::string> found =
        Residue(StackLeftBy([&] { LeaveCopy(secret); }), {{"the copy", secret}});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind("the copy bytes 0..31 at ", 0), 0u) << found[0];
}

TEST_F(StackResidue, DerivationLeavesNothingOfTheKeyOrThePassword) {
    std::vector<uint8_t> key(32);
    ExpectNoResidue([&] { DeriveVaultKey(P(password), salt.data(), key.data()); },
                    DerivationSecrets("the", password, salt.data()));
    EXPECT_EQ(key, DerivationSecrets("the", password, salt.data())[0].Bytes);
}

// The export's unlock, and the key block's own opening, which the driver
// stand-ins share: in the export the frees that follow it happen to cover its
// frame, so only a call that returns straight to the test shows what it left.
TEST_F(StackResidue, UnlockLeavesNothingOfThePasswordKeyOrVaultKey) {
    VaultCipherContext* context = AllocCipherContext();
    ASSERT_NE(context, nullptr);
    const auto unlock = [](std::vector<uint8_t>& copy, const std::u16string& password,
                           VaultCipherContext*) {
        return UnlockVaultHeader(copy.data(), P(password));
    };
    const auto open = [](std::vector<uint8_t>& copy, const std::u16string& password,
                         VaultCipherContext* context) {
        return OpenKeyBlock(copy.data(), PasswordBytes(P(password)),
                            PasswordByteLength(P(password)), context);
    };
    struct Case {
        const char* name;
        std::function<uint32_t(std::vector<uint8_t>&, const std::u16string&, VaultCipherContext*)>
            call;
        std::u16string password;
        uint32_t result;
    };
    const Case cases[] = {
        {"UnlockVaultHeader, right password", unlock, password, UnlockOk},
        {"UnlockVaultHeader, wrong password", unlock, newPassword, UnlockWrongPassword},
        {"OpenKeyBlock, right password", open, password, UnlockOk},
        {"OpenKeyBlock, wrong password", open, newPassword, UnlockWrongPassword}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Calls calls = Prepared();
        ExpectNoResidue(
            [&] {
                calls.results[calls.made] = c.call(calls.Header(), c.password, context);
                ++calls.made;
            },
            Secrets({c.password}));
        ASSERT_EQ(calls.made, StackLeftByCalls);
        for (size_t i = 0; i < calls.made; ++i) {
            EXPECT_EQ(calls.results[i], c.result);
        }
    }
    FreeCipherContext(context);
}

TEST_F(StackResidue, RewrapLeavesNothingOfEitherPasswordKeyOrVaultKey) {
    Calls calls = Prepared();
    ExpectNoResidue(
        [&] {
            calls.results[2 * calls.made] = UnlockVaultHeader(calls.Header().data(), P(password));
            calls.results[2 * calls.made + 1] =
                RewrapVaultHeader(calls.Header().data(), P(newPassword));
            ++calls.made;
        },
        Secrets({password, newPassword}));
    ASSERT_EQ(calls.made, StackLeftByCalls);
    for (size_t i = 0; i < calls.made; ++i) {
        EXPECT_EQ(calls.results[2 * i], UnlockOk);
        EXPECT_EQ(calls.results[2 * i + 1], RewrapOk);
    }
}

} // namespace
} // namespace tv::test
