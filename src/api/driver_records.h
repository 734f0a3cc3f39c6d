// The vault disk driver's control device, its five control codes and the
// records that travel with them. Every record is little-endian and goes to
// the driver and back in one buffer.
#pragma once

#include "tarnvault.h"

#include "../platform/platform.h"

#include <cstddef>
#include <cstdint>

// driver.h defines this macro too and includes this header, so both definitions must stay
// identical, or the redefinition is an error.
#define TARNDISK_DEVICE_NAME TV_W("\\\\.\\TARNDISK")

// CTL_CODE puts the device type in the bits from 16 up and the function number in the bits from 2
// up: 0x22 << 16 plus 1 << 2 gives 0x220004.
constexpr DWORD IOCTL_VAULT_MOUNT =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_VAULT_DISMOUNT =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_VAULT_IS_DRIVE_VAULT =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_VAULT_FILE_STATUS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr DWORD IOCTL_VAULT_FROM_DRIVE_LETTER =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 5, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_VAULT_MOUNT == 0x220004 && IOCTL_VAULT_DISMOUNT == 0x220008 &&
                  IOCTL_VAULT_IS_DRIVE_VAULT == 0x22000c && IOCTL_VAULT_FILE_STATUS == 0x220010 &&
                  IOCTL_VAULT_FROM_DRIVE_LETTER == 0x220014,
              "control codes");

constexpr uint32_t MaxPasswordBytes = 2 * TV_MAX_PASSWORD_UNITS;

#pragma pack(push, 1)

// Packing leaves no hidden gaps, so the offsets follow from the field sizes: Path starts at 20 and
// takes 32767 * 2 = 65534 bytes, which puts Password at 65554, and its 512 bytes put Marker at
// 66066.
struct MountRequest {
    // Signed, unlike the dismount status: MountDisk tests for below zero, so a positive value
    // counts as mounted.
    int32_t Status; // reply: negative means refused
    uint8_t Reserved0[4];
    uint8_t DriveIndex;
    uint8_t Reserved1[3];
    uint32_t Options;
    uint16_t PathLength;     // bytes, terminator excluded
    // The driver needs this length to find the end of the password, since one of 256 units fills
    // its field and leaves no terminator.
    uint16_t PasswordLength; // bytes, terminator excluded
    WCHAR Path[32767];
    WCHAR Password[256];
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
    // Unsigned, so a negative driver status arrives as a large number: -8 reads as 4294967288.
    // Test it against zero, not for a sign.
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

// The four bytes before Path and its 32774 * 2 = 65548 bytes make up the 65552 of the whole
// record.
struct VaultFileStatusQuery {
    uint8_t DriveIndex; // reply, read only when IsMounted
    uint8_t IsMounted;  // reply
    uint16_t PathLength;
    WCHAR Path[32774];
};
static_assert(sizeof(VaultFileStatusQuery) == 65552, "VaultFileStatusQuery size");
static_assert(offsetof(VaultFileStatusQuery, IsMounted) == 1 &&
                  offsetof(VaultFileStatusQuery, PathLength) == 2 &&
                  offsetof(VaultFileStatusQuery, Path) == 4,
              "VaultFileStatusQuery offsets");

constexpr uint32_t VaultFromDriveLetterPathCapacity = TV_DRIVER_PATH_BYTES;
// Path is an array of bytes here, not of WCHAR, and its capacity is 65552 - 8 = 65544. That is
// more than 16 bits can count, so PathLength is 32 bits wide, unlike in the other records.
struct VaultFromDriveLetterQuery {
    uint8_t DriveIndex;
    uint8_t Reserved[3];
    // Comes from the driver, so it has to be compared with the capacity before it is used as a
    // copy length.
    uint32_t PathLength; // reply: bytes of Path that follow
    uint8_t Path[VaultFromDriveLetterPathCapacity];
};
static_assert(sizeof(VaultFromDriveLetterQuery) == 65552, "VaultFromDriveLetterQuery size");
static_assert(offsetof(VaultFromDriveLetterQuery, PathLength) == 4 &&
                  offsetof(VaultFromDriveLetterQuery, Path) == 8,
              "VaultFromDriveLetterQuery offsets");

#pragma pack(pop)
