/*
 * Derives a key from a password, opens a vault header with it, checks a data area for zeros and
 * builds headers, sharing no cipher code with the library. PasswordKey feeds Whiten, which runs
 * AesBlock on one 16-byte block at a time, and both DecodeVault and EncodeHeader go through that
 * path with counter 1 for the key block. Field offsets come from vault_numbers.h. A file that
 * doesn't decode is reported through Decoded::error, while an OpenSSL block failure throws.
 */
#ifndef _WIN32

#include "support/decode/vault_oracle.h"

#include "support/decode/crc32_reference.h"
#include "support/decode/little_endian.h"
#include "support/decode/vault_numbers.h"

#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

namespace oracle {

namespace {

using tv::test::Le32;
using tv::test::Le64;
using tv::test::PutLe32;
using tv::test::PutLe64;
namespace field = tv::test::field;
using tv::test::DataAreaOffset;
using tv::test::HeaderLength;
using tv::test::KeyBlockBytes;
using tv::test::VersionValue;

// A field's place within the KeyBlock.
constexpr size_t InKeyBlock(size_t offset) {
    // Turns a file offset into an index in a copied key block: VaultKey is 173 - 161 = 12 and
    // DiskSizeCopy is 165 - 161 = 4.
    return offset - field::CheckValue;
}

// Splits each code unit by shifts, so the bytes don't depend on the host's byte order. No
// terminator is added, and one would change the derived key.
std::vector<uint8_t> Utf16Le(const std::u16string& s) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

void AesBlock(bool encrypt, const Key& key, uint8_t* block) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, a decrypting update holds back the last block and n would stay 0. No final
    // call is made here, so the whole block has to come out of the update.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    uint8_t out[32];
    int n = 0;
    EVP_CipherUpdate(ctx, out, &n, block, 16);
    EVP_CIPHER_CTX_free(ctx);
    if (n != 16) {
        throw std::runtime_error("OpenSSL AES failed");
    }
    std::memcpy(block, out, 16);
}

} // namespace

Key PasswordKey(const std::u16string& password, const uint8_t* salt64) {
    std::vector<uint8_t> bytes = Utf16Le(password);
    Key key{};
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), salt64,
                           64, 2000, 32, key.data());
    return key;
}

// The same mask goes on before and after AES, so deciphering undoes enciphering when given the
// same counter. A tail shorter than 16 bytes is left as it is: a length of 44 processes the blocks
// at 0 and 16 and doesn't touch bytes 32 to 43.
void Whiten(bool encrypt, const Key& key, uint8_t* data, size_t length, uint64_t counter) {
    for (size_t off = 0; off + 16 <= length; off += 16, ++counter) {
        uint8_t w[16];
        PutLe64(w, counter);
        PutLe64(w + 8, counter + 1);
        for (int i = 0; i < 16; ++i) {
            data[off + i] ^= w[i];
        }
        AesBlock(encrypt, key, data + off);
        for (int i = 0; i < 16; ++i) {
            data[off + i] ^= w[i];
        }
    }
}

// Stops at the first check that fails, but fields filled in before it keep their values, so
// callers must look at error first. After a wrong password, vaultKey holds whatever the
// deciphering gave.
Decoded DecodeVault(const std::vector<uint8_t>& file, const std::u16string& password) {
    Decoded d;
    // Every fixed header offset read below lies under 512, so this one test covers them all.
    if (file.size() < DataAreaOffset) {
        d.error = "shorter than one header sector";
        return d;
    }
    const uint8_t* h = file.data();
    if (std::memcmp(h + field::Magic, "TARN", 4) != 0 || h[field::Version] != VersionValue ||
        Le32(h + field::HeaderSize) != HeaderLength) {
        d.error = "magic, version or header size wrong";
        return d;
    }
    d.diskSize = Le64(h + field::DiskSize);
    if (file.size() != d.diskSize + DataAreaOffset) {
        d.error = "file size is not disk size + 512";
        return d;
    }
    // The id field has 80 bytes, from 17 up to the salt at 97, so 39 units end at offset 95 and
    // stay inside it even without a terminator.
    for (int i = 0; i < 39; ++i) {
        char16_t c = char16_t(tv::test::Le16(h + field::VaultId + 2 * i));
        if (c == 0) {
            break;
        }
        d.vaultId.push_back(c);
    }
    d.passwordKey = PasswordKey(password, h + field::Salt);
    uint8_t keyBlock[KeyBlockBytes];
    std::memcpy(keyBlock, h + field::CheckValue, KeyBlockBytes);
    Whiten(false, d.passwordKey, keyBlock, KeyBlockBytes, 1);
    std::memcpy(d.vaultKey.data(), keyBlock + InKeyBlock(field::VaultKey), 32);
    // The check value sits at offset 0 of the key block and covers the 32 key bytes only, so the
    // disk size copy needs its own comparison below.
    if (Le32(keyBlock) != tv::test::Crc32Reference(keyBlock + InKeyBlock(field::VaultKey), 32)) {
        d.error = "check value does not match: wrong password";
        return d;
    }
    if (Le64(keyBlock + InKeyBlock(field::DiskSizeCopy)) != d.diskSize) {
        d.error = "disk size copy differs";
        return d;
    }
    return d;
}

uint64_t FirstNonZeroDataOffset(const std::vector<uint8_t>& file, const Key& passwordKey) {
    std::vector<uint8_t> data(file.begin() + 512, file.end());
    // One run of blocks from offset 512: counter 512/16 - 63 = 2^64 - 31.
    Whiten(false, passwordKey, data.data(), data.size(), uint64_t(512 / 16) - 63);
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != 0) {
            return 512 + i;
        }
    }
    return 0;
}

std::vector<uint8_t> EncodeHeader(const std::u16string& password, uint64_t diskSize,
                                  const Key& vaultKey, const std::array<uint8_t, 64>& salt,
                                  uint64_t diskSizeCopy) {
    std::vector<uint8_t> h(HeaderLength, 0);
    std::memcpy(h.data() + field::Magic, "TARN", 4);
    h[field::Version] = VersionValue;
    PutLe32(h.data() + field::HeaderSize, HeaderLength);
    PutLe64(h.data() + field::DiskSize, diskSize);
    const char* id = "{00000000-0000-4000-8000-000000000000}";
    for (int i = 0; id[i] != 0; ++i) {
        // Only the low byte of each unit is written. The high bytes and the terminator come from
        // the zero-filled header.
        h[field::VaultId + 2 * i] = uint8_t(id[i]);
    }
    std::memcpy(h.data() + field::Salt, salt.data(), 64);
    PutLe32(h.data() + field::CheckValue, tv::test::Crc32Reference(vaultKey.data(), 32));
    // A differing copy makes a header that DecodeVault rejects for its size although the password
    // is right.
    PutLe64(h.data() + field::DiskSizeCopy, diskSizeCopy != 0 ? diskSizeCopy : diskSize);
    std::memcpy(h.data() + field::VaultKey, vaultKey.data(), 32);
    // Enciphers in place, so the check value, the size copy and the key must all be written by
    // now.
    Whiten(true, PasswordKey(password, salt.data()), h.data() + field::CheckValue, KeyBlockBytes,
           1);
    return h;
}

} // namespace oracle

#endif
