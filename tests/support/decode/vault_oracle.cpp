/*
 * Derives the password key, enciphers blocks and reads or builds vault headers directly on raw
 * bytes, placing each field by its offset. Decoding and encoding meet in two steps: PasswordKey
 * turns password and salt into a key, and Whiten passes the key block through AES at counter 1.
 * Data sectors go through Whiten too, at counters that follow from their file offset. Under both
 * lie AesBlocks and Pbkdf2Sha1, one pair for CNG and one for OpenSSL, which must give the same
 * bytes. Nothing is kept between calls. A file that does not decode is reported in Decoded::error.
 */
#include "support/decode/vault_oracle.h"

#include "support/decode/crc32_reference.h"
#include "support/decode/little_endian.h"
#include "support/decode/vault_numbers.h"

#ifdef _WIN32
#include <windows.h>

#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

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
    // The key block is copied out of the header before it is read, so offsets restart at
    // CheckValue: DiskSizeCopy is 165 - 161 = 4 and VaultKey is 173 - 161 = 12.
    return offset - field::CheckValue;
}

// Splits each unit by arithmetic, so the bytes come out the same on a host of either byte order:
// u'A' (0x0041) gives 41 00. No terminator is added, and a changed byte here changes every derived
// key.
std::vector<uint8_t> Utf16Le(const std::u16string& s) {
    std::vector<uint8_t> out;
    for (char16_t c : s) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

#ifdef _WIN32

void Check(NTSTATUS status, const char* what) {
    if (!BCRYPT_SUCCESS(status)) {
        throw std::runtime_error(std::string("CNG ") + what + " failed");
    }
}

// AES-256 in ECB over whole blocks, in place.
void AesBlocks(bool encrypt, const Key& key, uint8_t* data, size_t length) {
    BCRYPT_ALG_HANDLE aes = nullptr;
    Check(BCryptOpenAlgorithmProvider(&aes, BCRYPT_AES_ALGORITHM, nullptr, 0), "AES");
    // The mode has to be set on the provider before the key is generated, because the key takes
    // its chaining mode from the provider at that point.
    Check(BCryptSetProperty(aes, BCRYPT_CHAINING_MODE,
                            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                            sizeof(BCRYPT_CHAIN_MODE_ECB), 0),
          "ECB");
    BCRYPT_KEY_HANDLE handle = nullptr;
    Check(BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, const_cast<uint8_t*>(key.data()),
                                     ULONG(key.size()), 0),
          "key");
    ULONG done = 0;
    const NTSTATUS status = encrypt ? BCryptEncrypt(handle, data, ULONG(length), nullptr, nullptr,
                                                    0, data, ULONG(length), &done, 0)
                                    : BCryptDecrypt(handle, data, ULONG(length), nullptr, nullptr,
                                                    0, data, ULONG(length), &done, 0);
    // Both handles are released before the status is checked, since Check throws and would skip
    // the clean-up.
    BCryptDestroyKey(handle);
    BCryptCloseAlgorithmProvider(aes, 0);
    Check(status, "ECB run");
    if (done != length) {
        throw std::runtime_error("CNG AES left blocks out");
    }
}

Key Pbkdf2Sha1(const std::vector<uint8_t>& password, const uint8_t* salt64) {
    BCRYPT_ALG_HANDLE hmac = nullptr;
    // PBKDF2 needs a keyed hash, so the SHA-1 provider must be opened with the HMAC flag.
    Check(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA1_ALGORITHM, nullptr,
                                      BCRYPT_ALG_HANDLE_HMAC_FLAG),
          "HMAC-SHA-1");
    Key key{};
    const NTSTATUS status =
        BCryptDeriveKeyPBKDF2(hmac, const_cast<uint8_t*>(password.data()), ULONG(password.size()),
                              const_cast<uint8_t*>(salt64), 64, 2000, key.data(), 32, 0);
    BCryptCloseAlgorithmProvider(hmac, 0);
    Check(status, "PBKDF2");
    return key;
}

#else

// AES-256 in ECB over whole blocks, in place.
void AesBlocks(bool encrypt, const Key& key, uint8_t* data, size_t length) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, decryption would hold back the last block until a final call. With it off,
    // the single update returns every whole block, which the comparison of n with length relies
    // on.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // OpenSSL may ask for up to one block more room than the input, hence the extra 16 bytes; only
    // length bytes are copied back.
    std::vector<uint8_t> out(length + 16);
    int n = 0;
    const int ok = EVP_CipherUpdate(ctx, out.data(), &n, data, int(length));
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1 || size_t(n) != length) {
        throw std::runtime_error("OpenSSL AES failed");
    }
    std::memcpy(data, out.data(), length);
}

Key Pbkdf2Sha1(const std::vector<uint8_t>& password, const uint8_t* salt64) {
    Key key{};
    // The password goes in with its length because its UTF-16LE bytes contain zeros: "A" is 41 00,
    // and a C string would end there. The numbers are 64 salt bytes, 2000 iterations and 32 key
    // bytes, and must match the CNG version.
    PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()), int(password.size()),
                           salt64, 64, 2000, 32, key.data());
    return key;
}

#endif

} // namespace

Key PasswordKey(const std::u16string& password, const uint8_t* salt64) {
    return Pbkdf2Sha1(Utf16Le(password), salt64);
}

void Whiten(bool encrypt, const Key& key, uint8_t* data, size_t length, uint64_t counter) {
    // Rounds down to whole blocks, and bytes past the last one are left as they are: the 44-byte
    // key block gives 2 blocks, so 32 bytes change and 12 do not.
    const size_t blocks = length / 16;
    // Block i is whitened with the words counter + i and counter + i + 1.
    const auto whiten = [&] {
        for (size_t i = 0; i < blocks; ++i) {
            uint8_t w[16];
            PutLe64(w, counter + i);
            PutLe64(w + 8, counter + i + 1);
            for (int j = 0; j < 16; ++j) {
                data[16 * i + j] ^= w[j];
            }
        }
    };
    if (blocks == 0) {
        return;
    }
    // The same words are XORed in before and after AES, so one sequence serves both directions:
    // deciphering first removes the outer words, then the inner ones. Both passes must use the
    // same counter.
    whiten();
    AesBlocks(encrypt, key, data, blocks * 16);
    whiten();
}

Decoded DecodeVault(const std::vector<uint8_t>& file, const std::u16string& password) {
    Decoded d;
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
    // From here on the size in the header is known to agree with the bytes at hand.
    if (file.size() != d.diskSize + DataAreaOffset) {
        d.error = "file size is not disk size + 512";
        return d;
    }
    // Reads at most 39 units and stops at the first zero, so an identifier without a terminator
    // cannot run on into the salt.
    for (int i = 0; i < 39; ++i) {
        char16_t c = char16_t(tv::test::Le16(h + field::VaultId + 2 * i));
        if (c == 0) {
            break;
        }
        d.vaultId.push_back(c);
    }
    std::memcpy(d.salt.data(), h + field::Salt, d.salt.size());
    d.passwordKey = PasswordKey(password, h + field::Salt);
    uint8_t keyBlock[KeyBlockBytes];
    std::memcpy(keyBlock, h + field::CheckValue, KeyBlockBytes);
    Whiten(false, d.passwordKey, keyBlock, KeyBlockBytes, 1);
    // The key is copied out before the check value is compared, so vaultKey is filled even when
    // the password is wrong. Callers must look at error before they use it.
    std::memcpy(d.vaultKey.data(), keyBlock + InKeyBlock(field::VaultKey), 32);
    if (Le32(keyBlock) != tv::test::Crc32Reference(keyBlock + InKeyBlock(field::VaultKey), 32)) {
        d.error = "check value does not match: wrong password";
        return d;
    }
    // Compares the copy inside the key block with the plain DiskSize field, which catches a header
    // whose plain size was altered after the key block was wrapped.
    if (Le64(keyBlock + InKeyBlock(field::DiskSizeCopy)) != d.diskSize) {
        d.error = "disk size copy differs";
        return d;
    }
    return d;
}

// The file must hold at least 512 bytes, as the data area is taken from that offset. The smallest
// offset that can be returned is 512, so 0 is free to mean that nothing was found.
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

std::vector<uint8_t> ZeroSector(const Key& passwordKey, uint64_t sector) {
    std::vector<uint8_t> bytes(512, 0);
    // Sector 0 starts at counter -31 modulo 2^64, the value FirstNonZeroDataOffset uses for offset
    // 512. Sector 1 starts at 1, which matches 1024/16 - 63.
    Whiten(true, passwordKey, bytes.data(), bytes.size(), 32 * sector - 31);
    return bytes;
}

std::vector<uint8_t> EncodeHeader(const std::u16string& password, uint64_t diskSize,
                                  const Key& vaultKey, const std::array<uint8_t, 64>& salt,
                                  uint64_t diskSizeCopy, const std::u16string& vaultId) {
    std::vector<uint8_t> h(HeaderLength, 0);
    std::memcpy(h.data() + field::Magic, "TARN", 4);
    h[field::Version] = VersionValue;
    PutLe32(h.data() + field::HeaderSize, HeaderLength);
    PutLe64(h.data() + field::DiskSize, diskSize);
    const std::u16string id = vaultId.empty() ? u"{00000000-0000-4000-8000-000000000000}" : vaultId;
    // A longer identifier is cut at 39 units, which leaves the field's last two bytes, 95 and 96,
    // zero as its terminator.
    for (size_t i = 0; i < id.size() && i < 39; ++i) {
        h[field::VaultId + 2 * i] = uint8_t(id[i] & 0xFF);
        h[field::VaultId + 2 * i + 1] = uint8_t(id[i] >> 8);
    }
    std::memcpy(h.data() + field::Salt, salt.data(), 64);
    PutLe32(h.data() + field::CheckValue, tv::test::Crc32Reference(vaultKey.data(), 32));
    // Zero means "same as diskSize", so a copy of zero cannot be encoded beside a non-zero disk
    // size.
    PutLe64(h.data() + field::DiskSizeCopy, diskSizeCopy != 0 ? diskSizeCopy : diskSize);
    std::memcpy(h.data() + field::VaultKey, vaultKey.data(), 32);
    // Enciphering comes last, because it works in place on the check value, size copy and key
    // written above.
    Whiten(true, PasswordKey(password, salt.data()), h.data() + field::CheckValue, KeyBlockBytes,
           1);
    return h;
}

} // namespace oracle
