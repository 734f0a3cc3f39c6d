// Whether a password opens a vault's header, learnt from the header alone
// by the vault format's own rule: passwd asks the current password once,
// and knows it right, before it asks for the new one.
#pragma once

#include <cstdint>
#include <vector>

namespace tv::cli {

enum class HeaderCheck { Opens, WrongPassword, Damaged };

// `header`: the vault's first bytes as read (at least the header's).
HeaderCheck CheckPassword(const std::vector<uint8_t>& header, const char16_t* password);

} // namespace tv::cli
