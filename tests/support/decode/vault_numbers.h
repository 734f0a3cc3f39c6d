// The numbers the tests hold the library to, written once from the vault
// file format and the exports' status tables: each public status and each
// header offset is pinned here to its number, and the tests use the names.
// A constant that drifts from its number stops the tests from building.
#pragma once

#include "tarnvault.h"

#include "driver_records.h"
#include "format/vault_header.h"

#include <cstddef>
#include <cstdint>

namespace tv::test {

// VaultHeader fields by file offset.
namespace field {
constexpr size_t Magic = 0;
constexpr size_t Version = 4;
constexpr size_t HeaderSize = 5;
constexpr size_t DiskSize = 9;
constexpr size_t VaultId = 17;
constexpr size_t Salt = 97;
constexpr size_t CheckValue = 161; // the KeyBlock starts here
constexpr size_t DiskSizeCopy = 165;
constexpr size_t VaultKey = 173;
} // namespace field

constexpr uint32_t MagicValue = 0x4E524154; // "TARN"
constexpr uint8_t VersionValue = 1;
constexpr uint32_t HeaderLength = 205;
constexpr uint32_t KeyBlockBytes = 44;
constexpr uint32_t RecognisedBytes = 97; // through the end of VaultId
constexpr uint64_t DataAreaOffset = 512;

// The library's record and constants against the format.
static_assert(offsetof(VaultHeader, Magic) == field::Magic);
static_assert(offsetof(VaultHeader, Version) == field::Version);
static_assert(offsetof(VaultHeader, HeaderSize) == field::HeaderSize);
static_assert(offsetof(VaultHeader, DiskSize) == field::DiskSize);
static_assert(offsetof(VaultHeader, VaultId) == field::VaultId);
static_assert(offsetof(VaultHeader, Salt) == field::Salt);
static_assert(offsetof(VaultHeader, CheckValue) == field::CheckValue);
static_assert(offsetof(VaultHeader, DiskSizeCopy) == field::DiskSizeCopy);
static_assert(offsetof(VaultHeader, VaultKey) == field::VaultKey);
static_assert(sizeof(VaultHeader) == HeaderLength && VaultHeaderSize == HeaderLength);
static_assert(VaultMagic == MagicValue && VaultVersion == VersionValue);
static_assert(KeyBlockOffset == field::CheckValue && KeyBlockLength == KeyBlockBytes);
static_assert(VaultRecognitionBytes == RecognisedBytes && VaultDataOffset == DataAreaOffset);

// The driver's records by size in bytes, and the path room of the reply for
// a drive letter.
constexpr size_t MountRecordBytes = 66076;
constexpr size_t DismountRecordBytes = 20;
constexpr size_t FileStatusRecordBytes = 65552;
constexpr size_t FromLetterRecordBytes = 65552;
constexpr uint32_t FromLetterPathBytes = 65544;
static_assert(sizeof(MountRequest) == MountRecordBytes);
static_assert(sizeof(DismountRequest) == DismountRecordBytes);
static_assert(sizeof(VaultFileStatusQuery) == FileStatusRecordBytes);
static_assert(sizeof(VaultFromDriveLetterQuery) == FromLetterRecordBytes);
static_assert(VaultFromDriveLetterPathCapacity == FromLetterPathBytes &&
              TV_DRIVER_PATH_BYTES == FromLetterPathBytes);

// CreateDisk.
static_assert(TV_CREATE_OK == 0);
static_assert(TV_CREATE_NO_PASSWORD == 1);
static_assert(TV_CREATE_PASSWORD_TOO_SHORT == 2);
static_assert(TV_CREATE_NO_MEMORY == 3);
static_assert(TV_CREATE_NO_PATH == 5);
static_assert(TV_CREATE_BAD_SIZE == 6);
static_assert(TV_CREATE_CANNOT_CREATE_OR_WRITE == 7);
static_assert(TV_CREATE_CANNOT_SET_SIZE == 8);
static_assert(TV_CREATE_CANNOT_WRITE_HEADER == 9);
static_assert(TV_CREATE_NO_RANDOMNESS == 10);
static_assert(TV_CREATE_PATH_TOO_LONG == 11);
static_assert(TV_CREATE_PASSWORD_TOO_LONG == 12);

// ChangeVaultPassword.
static_assert(TV_CHANGE_OK == 0);
static_assert(TV_CHANGE_NOT_A_VAULT == 1);
static_assert(TV_CHANGE_MOUNT_STATE_UNKNOWN == 2);
static_assert(TV_CHANGE_MOUNTED == 3);
static_assert(TV_CHANGE_CANNOT_OPEN == 4);
static_assert(TV_CHANGE_NO_MEMORY == 5);
static_assert(TV_CHANGE_CANNOT_READ_HEADER == 6);
static_assert(TV_CHANGE_WRONG_PASSWORD == 8);
static_assert(TV_CHANGE_NO_CURRENT_PASSWORD == 10);
static_assert(TV_CHANGE_NO_NEW_PASSWORD == 11);
static_assert(TV_CHANGE_CURRENT_TOO_SHORT == 12);
static_assert(TV_CHANGE_NEW_TOO_SHORT == 13);
static_assert(TV_CHANGE_CANNOT_WRITE_HEADER == 14);
static_assert(TV_CHANGE_CURRENT_TOO_LONG == 15);
static_assert(TV_CHANGE_NEW_TOO_LONG == 16);

// MountDisk.
static_assert(TV_MOUNT_OK == 0);
static_assert(TV_MOUNT_NO_PASSWORD_OR_REFUSED == 1);
static_assert(TV_MOUNT_PASSWORD_TOO_SHORT == 2);
static_assert(TV_MOUNT_BAD_LETTER_OR_NO_MEMORY == 3);
static_assert(TV_MOUNT_CANNOT_OPEN == 4);
static_assert(TV_MOUNT_NO_PATH_OR_READ_FAILED == 5);
static_assert(TV_MOUNT_NOT_A_VAULT == 6);
static_assert(TV_MOUNT_WRONG_PASSWORD == 7);
static_assert(TV_MOUNT_NO_DRIVER == 8);
static_assert(TV_MOUNT_REQUEST_FAILED == 9);
static_assert(TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH == 11);
static_assert(TV_MOUNT_PASSWORD_TOO_LONG == 12);

// DismountDisk.
static_assert(TV_DISMOUNT_OK == 0);
static_assert(TV_DISMOUNT_REFUSED_BIT0_SET == 1);
static_assert(TV_DISMOUNT_NO_DRIVER == 2);
static_assert(TV_DISMOUNT_BAD_LETTER == 3);
static_assert(TV_DISMOUNT_REQUEST_FAILED == 4);
static_assert(TV_DISMOUNT_REFUSED == 5);

// GetVaultFileStatus.
static_assert(TV_STATUS_OK == 0);
static_assert(TV_STATUS_NO_DRIVER == 1);
static_assert(TV_STATUS_REQUEST_FAILED == 2);
static_assert(TV_STATUS_NOT_A_VAULT == 4);
static_assert(TV_STATUS_NOTHING_ASKED == 6);
static_assert(TV_STATUS_BAD_PATH == 8);
static_assert(TV_STATUS_NO_MEMORY == 9);

// GetVaultFromDriveLetter.
static_assert(TV_FROM_LETTER_OK == 0);
static_assert(TV_FROM_LETTER_NO_DRIVER == 1);
static_assert(TV_FROM_LETTER_REQUEST_FAILED == 2);
static_assert(TV_FROM_LETTER_NO_VAULT == 3);
static_assert(TV_FROM_LETTER_BAD_LETTER == 5);
static_assert(TV_FROM_LETTER_NO_BUFFER == 6);
static_assert(TV_FROM_LETTER_BUFFER_TOO_SMALL == 7);
static_assert(TV_FROM_LETTER_NO_MEMORY == 9);

} // namespace tv::test
