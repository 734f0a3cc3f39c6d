/*
 * Tries a password on a private copy of the vault header and reduces the library's result to three
 * answers, wiping the copy and the key context whatever the result.
 */
#include "password_check.h"

#include "base/wipe.h"
#include "format/key_block.h"
#include "format/vault_header.h"
#include "format/vault_key.h"

#include <cstring>

namespace tv::cli {

HeaderCheck CheckPassword(const std::vector<uint8_t>& header, const char16_t* password) {
    // Keeps the fixed-size copy below from reading past the end of a short file's bytes.
    if (header.size() < VaultHeaderSize) {
        return HeaderCheck::Damaged;
    }
    uint8_t copy[VaultHeaderSize];
    std::memcpy(copy, header.data(), VaultHeaderSize);
    VaultCipherContext context{};
    const auto* units = reinterpret_cast<const TvChar16*>(password);
    const uint32_t result =
        OpenKeyBlock(copy, PasswordBytes(units), PasswordByteLength(units), &context);
    // The opened key block holds the vault key in clear.
    WipeObject(copy);
    WipeObject(context);
    // Any result other than these two counts as damage.
    return result == UnlockOk              ? HeaderCheck::Opens
           : result == UnlockWrongPassword ? HeaderCheck::WrongPassword
                                           : HeaderCheck::Damaged;
}

} // namespace tv::cli
