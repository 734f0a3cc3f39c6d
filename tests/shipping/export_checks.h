/* Calls of the exports whose results the status tables fix for a machine
 * without the vault disk driver, shared by the programs that test the
 * installed library from outside: the consumer project (C library at hand)
 * and the program linked by Microsoft's linker (no C library at all). */
#ifndef TARNVAULT_EXPORT_CHECKS_H
#define TARNVAULT_EXPORT_CHECKS_H

#include "tarnvault.h"

typedef void (*TvCheckReport)(const char* what, uint64_t got, uint64_t want);

/* Runs every check on a vault made at vaultPath, a file that must not exist;
 * reports each one and returns how many failed. */
static int TvRunExportChecks(const TvChar16* vaultPath, TvCheckReport report) {
    const TvChar16* password = TV_UTF16("a long passphrase");
    const TvChar16* other = TV_UTF16("another passphrase");
    uint8_t version = 0, mounted = 7;
    uint32_t headerSize = 0, length = 7;
    uint64_t diskSize = 0, driveSize = 0;
    char letter = 'x';
    uint8_t path[64];
    int failed = 0;
#define TV_CHECK(expression, want)                                                                 \
    do {                                                                                           \
        uint64_t got_ = (uint64_t)(expression);                                                    \
        report(#expression, got_, (uint64_t)(want));                                               \
        failed += got_ != (uint64_t)(want);                                                        \
    } while (0)
    TV_CHECK(CreateDisk(vaultPath, password, 1000, 0), TV_CREATE_BAD_SIZE);
    TV_CHECK(CreateDisk(vaultPath, TV_UTF16("seven77"), 65536, 0), TV_CREATE_PASSWORD_TOO_SHORT);
    TV_CHECK(CreateDisk(vaultPath, password, 65536, 0), TV_CREATE_OK);
    TV_CHECK(CreateDisk(vaultPath, password, 65536, 0), TV_CREATE_CANNOT_CREATE_OR_WRITE);
    TV_CHECK(IsFileVault(vaultPath, &version, &headerSize, &diskSize), 1);
    TV_CHECK(version, 1);
    TV_CHECK(headerSize, 205);
    TV_CHECK(diskSize, 65536);
    TV_CHECK(MountDisk(vaultPath, other, 'T', 0), TV_MOUNT_WRONG_PASSWORD);
    TV_CHECK(MountDisk(vaultPath, password, 't', 0), TV_MOUNT_BAD_LETTER_OR_NO_MEMORY);
    TV_CHECK(MountDisk(vaultPath, password, 'T', 0), TV_MOUNT_NO_DRIVER);
    TV_CHECK(DismountDisk('T', 0), TV_DISMOUNT_NO_DRIVER);
    TV_CHECK(IsDriveVault('T'), 0);
    TV_CHECK(GetVaultFileStatus(vaultPath, &mounted, &letter), TV_STATUS_NO_DRIVER);
    TV_CHECK(mounted, 7); /* not written when the driver cannot be reached */
    TV_CHECK(GetVaultFromDriveLetter('T', path, sizeof path, &length), TV_FROM_LETTER_NO_DRIVER);
    TV_CHECK(length, 7);
    TV_CHECK(GetVaultDriveSize(vaultPath, &driveSize), 0);
    TV_CHECK(ChangeVaultPassword(vaultPath, 0, other), TV_CHANGE_NO_CURRENT_PASSWORD);
    TV_CHECK(ChangeVaultPassword(vaultPath, password, other), TV_CHANGE_MOUNT_STATE_UNKNOWN);
#undef TV_CHECK
    return failed;
}

#endif
