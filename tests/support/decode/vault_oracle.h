// An independent reading of the vault file format, written from the format
// with another implementation's PBKDF2 and AES (OpenSSL's on Linux, the
// system's CNG on Windows), to check what the library and the tool write
// and read, and to make vault files the library did not make.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

using Key = std::array<uint8_t, 32>;

// PBKDF2-HMAC-SHA1 over the password's UTF-16LE bytes, 2000 iterations.
Key PasswordKey(const std::u16string& password, const uint8_t* salt64);

// Whitened AES-256 over whole 16-byte blocks: block i at counter + i.
void Whiten(bool encrypt, const Key& key, uint8_t* data, size_t length, uint64_t counter);

struct Decoded {
    std::string error; // empty when the file decodes
    uint64_t diskSize = 0;
    Key vaultKey{};
    Key passwordKey{};
    std::array<uint8_t, 64> salt{};
    std::u16string vaultId;
};

// Reads the header of a vault file's bytes and opens its key block with the password.
Decoded DecodeVault(const std::vector<uint8_t>& file, const std::u16string& password);

// Checks that every data sector deciphers to zeros: the block at file offset
// F takes counter F/16 - 63. Returns the first bad offset, or 0 when all are zero.
uint64_t FirstNonZeroDataOffset(const std::vector<uint8_t>& file, const Key& passwordKey);

// Sector k of the data area as creation writes it: a zero sector enciphered
// under the password key at counter 32k - 31.
std::vector<uint8_t> ZeroSector(const Key& passwordKey, uint64_t sector);

// Encodes a 205-byte header from its parts, as a second implementation would.
// A non-zero diskSizeCopy is wrapped in the key block in place of DiskSize;
// an empty vaultId stands for a fixed one.
std::vector<uint8_t> EncodeHeader(const std::u16string& password, uint64_t diskSize,
                                  const Key& vaultKey, const std::array<uint8_t, 64>& salt,
                                  uint64_t diskSizeCopy = 0, const std::u16string& vaultId = u"");

} // namespace oracle
