// The vault disk driver's control codes and the records that travel with
// them, in one copy for the library, both stand-ins and the tests. Plain
// fixed-width types only (no platform header), so that kernel code can use
// them. Every record is little-endian and goes to the driver and back in one
// buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

// CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS)
constexpr uint32_t DriverControlCode(uint32_t function) {
    return (0x22u << 16) | (function << 2);
}

constexpr uint32_t IOCTL_VAULT_MOUNT = DriverControlCode(1);
constexpr uint32_t IOCTL_VAULT_DISMOUNT = DriverControlCode(2);
constexpr uint32_t IOCTL_VAULT_IS_DRIVE_VAULT = DriverControlCode(3);
constexpr uint32_t IOCTL_VAULT_FILE_STATUS = DriverControlCode(4);
constexpr uint32_t IOCTL_VAULT_FROM_DRIVE_LETTER = DriverControlCode(5);
static_assert(IOCTL_VAULT_MOUNT == 0x220004 && IOCTL_VAULT_DISMOUNT == 0x220008 &&
                  IOCTL_VAULT_IS_DRIVE_VAULT == 0x22000c && IOCTL_VAULT_FILE_STATUS == 0x220010 &&
                  IOCTL_VAULT_FROM_DRIVE_LETTER == 0x220014,
              "control codes");

// Drive letters the driver knows: index 0 is 'A', 25 is 'Z'.
constexpr uint32_t DriveCount = 26;
// The Path field of a mount request (32767 UTF-16 code units) and its
// Password field (256 units), in bytes.
constexpr uint32_t MaxPathBytes = 65534;
constexpr uint32_t MaxPasswordBytes = 512;
constexpr uint32_t VaultFromDriveLetterPathCapacity = 65544;

// Bit 0 of a mount request's Options: serve the disk read-only.
constexpr uint32_t MountReadOnly = 1;

#pragma pack(push, 1)

struct MountRequest {
    int32_t Status; // reply: negative means refused
    uint8_t Reserved0[4];
    uint8_t DriveIndex;
    uint8_t Reserved1[3];
    uint32_t Options;
    uint16_t PathLength;     // bytes, terminator excluded
    uint16_t PasswordLength; // bytes, terminator excluded
    char16_t Path[MaxPathBytes / 2];
    char16_t Password[MaxPasswordBytes / 2];
    uint8_t Marker; // always 1
    uint8_t Reserved2;
    uint32_t HeaderSize;
    uint8_t Reserved3[4];
};
static_assert(sizeof(MountRequest) == 66076, "MountRequest size");
static_assert(offsetof(MountRequest, DriveIndex) == 8 && offsetof(MountRequest, Options) == 12 &&
                  offsetof(MountRequest, PathLength) == 16 &&
                  offsetof(MountRequest, PasswordLength) == 18 &&
                  offsetof(MountRequest, Path) == 20 && offsetof(MountRequest, Password) == 65554 &&
                  offsetof(MountRequest, Marker) == 66066 &&
                  offsetof(MountRequest, HeaderSize) == 66068,
              "MountRequest offsets");

struct DismountRequest {
    uint32_t Status; // reply: zero means dismounted
    uint8_t DriveIndex;
    uint8_t Reserved0[3];
    uint32_t Options;
    uint8_t Reserved1[8];
};
static_assert(sizeof(DismountRequest) == 20, "DismountRequest size");
static_assert(offsetof(DismountRequest, DriveIndex) == 4 && offsetof(DismountRequest, Options) == 8,
              "DismountRequest offsets");

struct DriveVaultQuery {
    uint8_t DriveIndex;
    uint8_t IsVault; // reply
    uint8_t Reserved[10];
};
static_assert(sizeof(DriveVaultQuery) == 12 && offsetof(DriveVaultQuery, IsVault) == 1,
              "DriveVaultQuery layout");

struct VaultFileStatusQuery {
    uint8_t DriveIndex; // reply, read only when IsMounted
    uint8_t IsMounted;  // reply
    uint16_t PathLength;
    char16_t Path[32774];
};
static_assert(sizeof(VaultFileStatusQuery) == 65552, "VaultFileStatusQuery size");
static_assert(offsetof(VaultFileStatusQuery, IsMounted) == 1 &&
                  offsetof(VaultFileStatusQuery, PathLength) == 2 &&
                  offsetof(VaultFileStatusQuery, Path) == 4,
              "VaultFileStatusQuery offsets");

struct VaultFromDriveLetterQuery {
    uint8_t DriveIndex;
    uint8_t Reserved[3];
    uint32_t PathLength; // reply: bytes of Path that follow
    uint8_t Path[VaultFromDriveLetterPathCapacity];
};
static_assert(sizeof(VaultFromDriveLetterQuery) == 65552, "VaultFromDriveLetterQuery size");
static_assert(offsetof(VaultFromDriveLetterQuery, PathLength) == 4 &&
                  offsetof(VaultFromDriveLetterQuery, Path) == 8,
              "VaultFromDriveLetterQuery offsets");

#pragma pack(pop)

// A record's UTF-16 text as the bytes the driver compares and stores.
inline const uint8_t* TextBytes(const char16_t* text) {
    return reinterpret_cast<const uint8_t*>(text);
}
inline uint8_t* TextBytes(char16_t* text) {
    return reinterpret_cast<uint8_t*>(text);
}
