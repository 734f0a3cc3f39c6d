// What the library's CreateDisk makes from given key material: its own
// header making and its own fill of the data area (one enciphered zero
// sector per write), in a file of the test's own. The key material, drawn
// at random by CreateDisk, is given here instead, so that a vault the tool
// made can be held to the library's bytes.
#pragma once

#include "support/decode/vault_oracle.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

std::vector<uint8_t> CreateDiskBytes(const std::filesystem::path& scratch,
                                     const std::u16string& password, uint64_t diskSize,
                                     const ::oracle::Key& vaultKey,
                                     const std::array<uint8_t, 64>& salt,
                                     const std::u16string& vaultId);

} // namespace tv::test
