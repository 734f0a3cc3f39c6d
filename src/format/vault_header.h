// The vault file format: a 205-byte header at offset 0, the disk's 512-byte
// sectors from offset 512.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t VaultMagic = 0x4E524154; // "TARN"
constexpr uint8_t VaultVersion = 1;
constexpr uint32_t VaultHeaderSize = 205;
constexpr uint64_t VaultDataOffset = 512;
constexpr uint32_t VaultSectorSize = 512;
// Recognition reads the header up to the end of VaultId.
constexpr uint32_t VaultRecognitionBytes = 97;

#pragma pack(push, 1)
struct VaultHeader {
    uint32_t Magic;
    uint8_t Version;
    uint32_t HeaderSize;
    uint64_t DiskSize;
    uint8_t VaultId[80]; // UTF-16LE GUID text, its NUL, 2 zero bytes
    uint8_t Salt[64];
    // KeyBlock: wrapped under the password key; only its first 32 bytes are
    // enciphered, the last 12 bytes of VaultKey stay as they are.
    uint32_t CheckValue; // CRC-32 of VaultKey
    uint64_t DiskSizeCopy;
    uint8_t VaultKey[32];
};
#pragma pack(pop)
static_assert(sizeof(VaultHeader) == VaultHeaderSize, "VaultHeader is 205 bytes");
static_assert(offsetof(VaultHeader, Magic) == 0 && offsetof(VaultHeader, Version) == 4 &&
                  offsetof(VaultHeader, HeaderSize) == 5 && offsetof(VaultHeader, DiskSize) == 9 &&
                  offsetof(VaultHeader, VaultId) == 17 && offsetof(VaultHeader, Salt) == 97 &&
                  offsetof(VaultHeader, CheckValue) == 161 &&
                  offsetof(VaultHeader, DiskSizeCopy) == 165 &&
                  offsetof(VaultHeader, VaultKey) == 173,
              "VaultHeader offsets");
static_assert(offsetof(VaultHeader, VaultId) + sizeof(VaultHeader::VaultId) ==
                  VaultRecognitionBytes,
              "recognition reads up to the end of VaultId");

// The file is exactly DiskSize + 512 bytes long. A DiskSize within 512 of
// 2^64 would wrap that sum and pass a file of a few hundred bytes as a disk
// of about 16 EiB, so it matches no file.
constexpr bool VaultFileSizeMatches(uint64_t fileSize, uint64_t diskSize) {
    return diskSize <= UINT64_MAX - VaultDataOffset && fileSize == diskSize + VaultDataOffset;
}

// The recognition rule: Magic, Version and HeaderSize, in this order, then
// the file's size. Reads only the first 17 bytes of the header.
inline bool IsVaultHeader(const VaultHeader& header, uint64_t fileSize) {
    return header.Magic == VaultMagic && header.Version == VaultVersion &&
           header.HeaderSize == VaultHeaderSize && VaultFileSizeMatches(fileSize, header.DiskSize);
}

constexpr uint32_t KeyBlockOffset = offsetof(VaultHeader, CheckValue);
constexpr uint32_t KeyBlockLength = VaultHeaderSize - KeyBlockOffset; // 44
constexpr uint64_t KeyBlockCounter = 1;

// The header is read and written as bytes in file order; the record maps
// them directly only on a little-endian host, which both builds are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "vault records are little-endian");
