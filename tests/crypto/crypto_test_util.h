// Helpers shared by the crypto tests.
#pragma once

#include "crypto/aes.h"
#include "crypto/aes_select.h"
#include "crypto/cipher_context.h"
#include "support/forms/aes_form_list.h"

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

// Saves the active AES form and the CPUID hook, and puts them back.
class EntryPointGuard {
  public:
    EntryPointGuard() : form_(AesActiveForm.load()), cpuid_(CpuidReader.load()) {}
    ~EntryPointGuard() {
        AesActiveForm.store(form_);
        CpuidReader.store(cpuid_);
    }
    EntryPointGuard(const EntryPointGuard&) = delete;
    EntryPointGuard& operator=(const EntryPointGuard&) = delete;

  private:
    const AesForm* form_;
    CpuidFunction cpuid_;
};

// Makes the library's record of `form` (which may be a copy) the active one.
inline void PointEntryPointsAt(const AesForm& form) {
    AesActiveForm.store(form.processor ? &AesProcessorForm : &AesTableForm);
}

} // namespace tv::test

// Skips a test of the processor form where the processor cannot run it.
#define TVC_REQUIRE_FORM(form)                                                                     \
    do {                                                                                           \
        if ((form).processor && !ProcessorHasAes()) {                                              \
            GTEST_SKIP() << "this processor has no AES instructions";                              \
        }                                                                                          \
    } while (0)
