// The stand-in keeps its own copies of the driver records; where the
// library's records are visible too, they must agree byte for byte.
#pragma once

#include "api/driver_records.h"
#include "mount_table.h"

// Compile-time checks only: nothing here produces code or data, and a mismatch in size, field
// position, field width or control code stops the build of whichever source includes it. The macro
// takes bare names and adds the standin namespace to the first, so a field must be spelled alike
// in both records. It compares offset and width, not type, so a signed and an unsigned 32-bit
// Status would match.
#define TV_SAME_FIELD(ours, theirs, field)                                                         \
    (offsetof(standin::ours, field) == offsetof(theirs, field) &&                                  \
     sizeof(standin::ours::field) == sizeof(theirs::field))

// Reserved fields are not compared by name; the total size and the offsets of their neighbours pin
// them. Path starts at 20, so Password falls at 20 + 65534 = 65554 and Marker at 66066.
static_assert(sizeof(standin::MountRecord) == sizeof(MountRequest) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, Status) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, DriveIndex) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, Options) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, PathLength) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, PasswordLength) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, Path) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, Password) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, Marker) &&
                  TV_SAME_FIELD(MountRecord, MountRequest, HeaderSize),
              "mount record");
static_assert(sizeof(standin::DismountRecord) == sizeof(DismountRequest) &&
                  TV_SAME_FIELD(DismountRecord, DismountRequest, Status) &&
                  TV_SAME_FIELD(DismountRecord, DismountRequest, DriveIndex) &&
                  TV_SAME_FIELD(DismountRecord, DismountRequest, Options),
              "dismount record");
static_assert(sizeof(standin::DriveVaultRecord) == sizeof(DriveVaultQuery) &&
                  TV_SAME_FIELD(DriveVaultRecord, DriveVaultQuery, DriveIndex) &&
                  TV_SAME_FIELD(DriveVaultRecord, DriveVaultQuery, IsVault),
              "drive query record");
// PathLength is 16 bits wide here, which puts Path at offset 4.
static_assert(sizeof(standin::FileStatusRecord) == sizeof(VaultFileStatusQuery) &&
                  TV_SAME_FIELD(FileStatusRecord, VaultFileStatusQuery, DriveIndex) &&
                  TV_SAME_FIELD(FileStatusRecord, VaultFileStatusQuery, IsMounted) &&
                  TV_SAME_FIELD(FileStatusRecord, VaultFileStatusQuery, PathLength) &&
                  TV_SAME_FIELD(FileStatusRecord, VaultFileStatusQuery, Path),
              "file status record");
// PathLength is 32 bits wide here and Path starts at 8. The total is 65552 bytes, the same as the
// file status record, so size alone could not tell the two apart.
static_assert(sizeof(standin::FromDriveLetterRecord) == sizeof(VaultFromDriveLetterQuery) &&
                  TV_SAME_FIELD(FromDriveLetterRecord, VaultFromDriveLetterQuery, DriveIndex) &&
                  TV_SAME_FIELD(FromDriveLetterRecord, VaultFromDriveLetterQuery, PathLength) &&
                  TV_SAME_FIELD(FromDriveLetterRecord, VaultFromDriveLetterQuery, Path),
              "drive letter query record");
// LibraryCode must stay constexpr to be usable here.
static_assert(standin::LibraryCode(StandinFunctionMount) == IOCTL_VAULT_MOUNT &&
                  standin::LibraryCode(StandinFunctionDismount) == IOCTL_VAULT_DISMOUNT &&
                  standin::LibraryCode(StandinFunctionIsDriveVault) == IOCTL_VAULT_IS_DRIVE_VAULT &&
                  standin::LibraryCode(StandinFunctionFileStatus) == IOCTL_VAULT_FILE_STATUS &&
                  standin::LibraryCode(StandinFunctionFromDriveLetter) ==
                      IOCTL_VAULT_FROM_DRIVE_LETTER,
              "control codes");
// CTL_CODE shifts the function number left by two, so 0x800 gives 0x222000 and 0x805 gives
// 0x222014.
static_assert(IOCTL_STANDIN_FAIL_NEXT ==
                      CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) &&
                  IOCTL_STANDIN_LAST_REQUEST ==
                      CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS),
              "stand-in control codes");

#undef TV_SAME_FIELD
