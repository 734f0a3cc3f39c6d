// Helpers shared by the crypto tests.
#pragma once

#include "crypto/aes.h"
#include "crypto/aes_select.h"
#include "crypto/cipher_context.h"
#include "support/aes_forms.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

inline std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) {
    return ToHex(v.data(), v.size());
}

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        b = uint8_t(rng());
    }
    return v;
}

// Saves the four entry points and the CPUID hook, and puts them back.
class EntryPointGuard {
  public:
    EntryPointGuard()
        : setEncrypt_(AesSetEncryptKey.load()), setDecrypt_(AesSetDecryptKey.load()),
          encrypt_(AesEncryptBlock.load()), decrypt_(AesDecryptBlock.load()),
          cpuid_(CpuidReader.load()) {}
    ~EntryPointGuard() {
        AesSetEncryptKey.store(setEncrypt_);
        AesSetDecryptKey.store(setDecrypt_);
        AesEncryptBlock.store(encrypt_);
        AesDecryptBlock.store(decrypt_);
        CpuidReader.store(cpuid_);
    }
    EntryPointGuard(const EntryPointGuard&) = delete;
    EntryPointGuard& operator=(const EntryPointGuard&) = delete;

  private:
    AesSetKeyFunction setEncrypt_, setDecrypt_;
    AesBlockFunction encrypt_, decrypt_;
    CpuidFunction cpuid_;
};

inline void PointEntryPointsAt(const AesForm& form) {
    AesSetEncryptKey.store(form.setEncryptKey);
    AesSetDecryptKey.store(form.setDecryptKey);
    AesEncryptBlock.store(form.encryptBlock);
    AesDecryptBlock.store(form.decryptBlock);
}

} // namespace tv::test

// Skips a test of the processor form where the processor cannot run it.
#define TVC_REQUIRE_FORM(form)                                                                     \
    do {                                                                                           \
        if ((form).processor && !ProcessorHasAes()) {                                              \
            GTEST_SKIP() << "this processor has no AES instructions";                              \
        }                                                                                          \
    } while (0)
