// A vault file's bytes as the tests check them: whether its header opens
// with a password, and what it becomes when its key block is wrapped anew.
#pragma once

#include "vault/key_wrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tv::test {

inline const WCHAR* Password(const std::u16string& password) {
    return reinterpret_cast<const WCHAR*>(password.c_str());
}

// Whether the header at the start of `file` opens with `password`.
inline bool OpensWith(const std::vector<uint8_t>& file, const std::u16string& password) {
    if (file.size() < 205) {
        return false;
    }
    std::vector<uint8_t> header(file.begin(), file.begin() + 205);
    return UnlockVaultHeader(header.data(), Password(password)) == 0;
}

// The file as a password change from `from` to `to` leaves it: only the
// enciphered part of the key block differs.
inline std::vector<uint8_t> Rewrapped(std::vector<uint8_t> file, const std::u16string& from,
                                      const std::u16string& to) {
    EXPECT_EQ(UnlockVaultHeader(file.data(), Password(from)), 0u);
    EXPECT_EQ(RewrapVaultHeader(file.data(), Password(to)), 0u);
    return file;
}

} // namespace tv::test
