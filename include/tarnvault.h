/* tarnvault: encrypted vault files and the vault disk driver.
 *
 * Strings are NUL-terminated UTF-16 (TvChar16). Drive letters are single
 * upper-case characters 'A' to 'Z'. Every function answers synchronously with
 * a status code from its own table (0 is success) or a one-byte yes/no. */
#ifndef TARNVAULT_H
#define TARNVAULT_H

#include <stdint.h>

#if defined(_WIN32)
#include <wchar.h>
typedef wchar_t TvChar16;
#define TARNVAULT_API
#else
#ifdef __cplusplus
typedef char16_t TvChar16;
#else
#include <uchar.h>
typedef char16_t TvChar16;
#endif
#define TARNVAULT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* IsFileVault: 1 when the file is a vault; the out-values are written only
 * then, through the pointers that are not null. */
TARNVAULT_API uint8_t IsFileVault(const TvChar16* vaultPath, uint8_t* version, uint32_t* headerSize,
                                  uint64_t* diskSize);

/* CreateDisk: a new vault file of diskSize bytes of disk (a multiple of 512,
 * at least 1024) under a password of 8 to 256 code units. The file must not
 * exist. The fourth argument is accepted and not used. */
TARNVAULT_API uint32_t CreateDisk(const TvChar16* vaultPath, const TvChar16* password,
                                  uint64_t diskSize, uint32_t reserved);
enum {
    TV_CREATE_OK = 0,
    TV_CREATE_NO_PASSWORD = 1,
    TV_CREATE_PASSWORD_TOO_SHORT = 2,
    TV_CREATE_NO_MEMORY = 3,
    TV_CREATE_NO_PATH = 5,
    TV_CREATE_BAD_SIZE = 6,
    TV_CREATE_CANNOT_CREATE_OR_WRITE = 7,
    TV_CREATE_CANNOT_SET_SIZE = 8,
    TV_CREATE_CANNOT_WRITE_HEADER = 9,
    TV_CREATE_NO_RANDOMNESS = 10, /* GUID or system random generator failed */
    TV_CREATE_PATH_TOO_LONG = 11,
    TV_CREATE_PASSWORD_TOO_LONG = 12
};

/* ChangeVaultPassword: re-wraps the vault key under a new password in place;
 * refused while the vault is mounted. */
TARNVAULT_API uint32_t ChangeVaultPassword(const TvChar16* vaultPath,
                                           const TvChar16* currentPassword,
                                           const TvChar16* newPassword);
enum {
    TV_CHANGE_OK = 0,
    TV_CHANGE_NOT_A_VAULT = 1,
    TV_CHANGE_MOUNT_STATE_UNKNOWN = 2,
    TV_CHANGE_MOUNTED = 3,
    TV_CHANGE_CANNOT_OPEN = 4,
    TV_CHANGE_NO_MEMORY = 5,
    TV_CHANGE_CANNOT_READ_HEADER = 6,
    TV_CHANGE_WRONG_PASSWORD = 8,
    TV_CHANGE_NO_CURRENT_PASSWORD = 10,
    TV_CHANGE_NO_NEW_PASSWORD = 11,
    TV_CHANGE_CURRENT_TOO_SHORT = 12,
    TV_CHANGE_NEW_TOO_SHORT = 13,
    TV_CHANGE_CANNOT_WRITE_HEADER = 14,
    TV_CHANGE_CURRENT_TOO_LONG = 15,
    TV_CHANGE_NEW_TOO_LONG = 16
};

/* MountDisk: checks the password against the vault header, then asks the
 * driver to mount the vault on driveLetter. mountOptions goes to the driver
 * as it is. */
TARNVAULT_API uint32_t MountDisk(const TvChar16* vaultPath, const TvChar16* password,
                                 char driveLetter, uint32_t mountOptions);
enum {
    TV_MOUNT_OK = 0,
    TV_MOUNT_NO_PASSWORD_OR_REFUSED = 1, /* null password, or the driver refused */
    TV_MOUNT_PASSWORD_TOO_SHORT = 2,
    TV_MOUNT_BAD_LETTER_OR_NO_MEMORY = 3,
    TV_MOUNT_CANNOT_OPEN = 4,
    TV_MOUNT_NO_PATH_OR_READ_FAILED = 5, /* null path, or header not read whole */
    TV_MOUNT_NOT_A_VAULT = 6,
    TV_MOUNT_WRONG_PASSWORD = 7,
    TV_MOUNT_NO_DRIVER = 8,
    TV_MOUNT_REQUEST_FAILED = 9,
    TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH = 11,
    TV_MOUNT_PASSWORD_TOO_LONG = 12
};

/* DismountDisk: asks the driver to dismount driveLetter. Bit 0 of
 * dismountOptions selects the status of a refusal (5 when clear, 1 when set). */
TARNVAULT_API uint32_t DismountDisk(char driveLetter, uint32_t dismountOptions);
enum {
    TV_DISMOUNT_OK = 0,
    TV_DISMOUNT_REFUSED_BIT0_SET = 1,
    TV_DISMOUNT_NO_DRIVER = 2,
    TV_DISMOUNT_BAD_LETTER = 3,
    TV_DISMOUNT_REQUEST_FAILED = 4,
    TV_DISMOUNT_REFUSED = 5
};

/* IsDriveVault: non-zero (the driver's byte) when a vault is mounted on the
 * letter; every failure is 0. */
TARNVAULT_API uint8_t IsDriveVault(char driveLetter);

/* GetVaultFileStatus: whether the vault file is mounted, and on which letter
 * (255 when not mounted). */
TARNVAULT_API uint32_t GetVaultFileStatus(const TvChar16* vaultPath, uint8_t* mounted,
                                          char* mountedLetter);
enum {
    TV_STATUS_OK = 0,
    TV_STATUS_NO_DRIVER = 1,
    TV_STATUS_REQUEST_FAILED = 2,
    TV_STATUS_NOT_A_VAULT = 4,
    TV_STATUS_NOTHING_ASKED = 6,
    TV_STATUS_BAD_PATH = 8,
    TV_STATUS_NO_MEMORY = 9
};

/* GetVaultFromDriveLetter: the path bytes of the vault mounted on a letter,
 * as the driver gives them, with no terminator added. */
TARNVAULT_API uint32_t GetVaultFromDriveLetter(char driveLetter, uint8_t* pathBuffer,
                                               uint32_t pathBufferSize, uint32_t* returnedLength);
enum {
    TV_FROM_LETTER_OK = 0,
    TV_FROM_LETTER_NO_DRIVER = 1,
    TV_FROM_LETTER_REQUEST_FAILED = 2,
    TV_FROM_LETTER_NO_VAULT = 3,
    TV_FROM_LETTER_BAD_LETTER = 5,
    TV_FROM_LETTER_NO_BUFFER = 6,
    TV_FROM_LETTER_BUFFER_TOO_SMALL = 7,
    TV_FROM_LETTER_NO_MEMORY = 9
};

/* GetVaultDriveSize: the disk size of a vault file; false when the file is
 * no vault or the driver cannot be reached. */
TARNVAULT_API uint8_t GetVaultDriveSize(const TvChar16* vaultPath, uint64_t* diskSize);

#ifdef __cplusplus
}
#endif

#endif /* TARNVAULT_H */
