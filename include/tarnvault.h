/**
 * @file tarnvault.h
 * @brief tarnvault: encrypted vault files and the vault disk driver.
 *
 * A vault is one ordinary file that carries an encrypted virtual disk: a
 * 205-byte header (which identifies the file, gives the size of the disk and
 * holds the vault's key wrapped under a key derived from the password) and,
 * from file offset 512, the disk's 512-byte sectors. The library creates
 * vault files, recognises them, puts them under a new password without
 * touching their data, and asks the vault disk driver, a kernel component
 * outside the library, to mount and dismount them and to say what is mounted
 * where.
 *
 * Conventions shared by every function:
 * - Paths and passwords are NUL-terminated UTF-16 strings (@ref TvChar16);
 *   write literals with @ref TV_UTF16. Paths go to the file system and to the
 *   driver unchanged; where a function limits a path, the limit is 32000
 *   bytes with the terminator (15999 code units). Passwords are 8 to 256
 *   code units, used exactly as given (no normalisation).
 * - On Windows paths are Win32 paths: trailing dots and spaces are dropped
 *   (`v.tv.` names `v.tv`), drive-relative and relative paths are taken from
 *   the caller's current folders, and a `\\?\` path is taken as it stands.
 *   The driver is sent the path as the caller passed it and opens it as it
 *   stands, with no current folder: give MountDisk() full paths. Reserved
 *   device names (`CON`, `NUL`, `COM1`, `\\.\NUL`) are never vaults, and
 *   CreateDisk() makes nothing on them. A path naming a file stream
 *   (`v.tv:s`) reaches that stream, except in CreateDisk(), which refuses it.
 * - Drive letters are single upper-case characters, 'A' to 'Z'.
 * - Every function runs to completion on the caller's thread and answers with
 *   a status from its own table (@ref TvStatus, 0 for success; one number
 *   means different things in different functions) or with a one-byte yes/no
 *   (0 for no). Several threads may call the functions at once.
 * - An out-parameter is written only when its pointer is not null, and only
 *   on the statuses its function's documentation names.
 * - The caller owns every string and out-parameter it passes; nothing the
 *   library allocates outlives a call.
 */
#ifndef TARNVAULT_H
#define TARNVAULT_H

/**
 * @name Version
 * The version of the library this header belongs to. The build takes the
 * project's version from these lines, so they are its one source. Releases
 * keep the nine functions' ABI: a program built against any 0.x header runs
 * with any later 0.x library (soname `libtarnvault.so.0`).
 * @{
 */
/** Raised when the nine functions' ABI changes. */
#define TARNVAULT_VERSION_MAJOR 0
/** Raised by a release that adds to the library. */
#define TARNVAULT_VERSION_MINOR 3
/** Raised by a release of fixes alone. */
#define TARNVAULT_VERSION_PATCH 0
/** The three numbers as one string, "MAJOR.MINOR.PATCH". */
#define TARNVAULT_VERSION_STRING "0.3.0"
/** @} */

/* Freestanding headers only, so that any C compiler for the target can read
 * this file without that toolchain's C library. */
#include <stddef.h>
#include <stdint.h>

/**
 * @def TARNVAULT_API
 * @brief Marks the library's exported functions.
 *
 * On Windows it declares them `__declspec(dllimport)` for callers, which
 * then call through the import table (`tarnvault.lib` or
 * `libtarnvault.dll.a`); the DLL's own build defines `TARNVAULT_BUILDING`,
 * and its module definition file names the exports. Elsewhere it gives the
 * functions default visibility.
 */
/**
 * @typedef TvChar16
 * @brief One UTF-16 code unit: `wchar_t` on Windows, `char16_t` elsewhere
 * (in C the type `char16_t` names, `uint_least16_t`).
 */
/**
 * @def TV_UTF16
 * @brief A UTF-16 string literal of type `const TvChar16[]` on every
 * platform: `TV_UTF16("a long passphrase")`.
 */
/**
 * @def TV_UTF16_LITERAL
 * @brief The prefix of a UTF-16 literal pasted to it; write @ref TV_UTF16.
 */
#if defined(_WIN32)
typedef wchar_t TvChar16;
#define TV_UTF16_LITERAL(text) L##text
#if defined(TARNVAULT_BUILDING)
#define TARNVAULT_API
#else
#define TARNVAULT_API __declspec(dllimport)
#endif
#else
#ifdef __cplusplus
typedef char16_t TvChar16;
#else
/* C's char16_t (<uchar.h>) is this type; u"" literals are arrays of it. */
typedef uint_least16_t TvChar16;
#endif
#define TV_UTF16_LITERAL(text) u##text
#define TARNVAULT_API __attribute__((visibility("default")))
#endif
#define TV_UTF16(text) TV_UTF16_LITERAL(text)

/**
 * @brief A status: an unsigned 32-bit number, 0 for success. Each function
 * has its own table of statuses, named `TV_<FUNCTION>_*`.
 */
typedef uint32_t TvStatus;

/**
 * @name Limits
 * The limits that the functions apply to their arguments, for callers that
 * check before they call.
 * @{
 */
/** @brief Fewest UTF-16 code units in a password. */
#define TV_MIN_PASSWORD_UNITS 8u
/** @brief Most UTF-16 code units in a password. */
#define TV_MAX_PASSWORD_UNITS 256u
/** @brief Most bytes in a path, its terminator included. */
#define TV_MAX_PATH_BYTES 32000u
/** @brief Most UTF-16 code units in a path before its terminator. */
#define TV_MAX_PATH_UNITS (TV_MAX_PATH_BYTES / 2u - 1u)
/** @brief Bytes in a sector of a vault's disk; a disk size is a multiple of it. */
#define TV_SECTOR_SIZE 512u
/** @brief The smallest disk size in bytes: two sectors. */
#define TV_MIN_DISK_SIZE 1024u
/** @brief Most bytes of path that the driver returns for a drive letter, so
 * a @ref GetVaultFromDriveLetter buffer of this size always suffices. */
#define TV_DRIVER_PATH_BYTES 65544u
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Says whether a file is a vault, and reports its header's version,
 * header size and disk size.
 *
 * Reads only the first 97 bytes of the file (the file is opened for reading,
 * sharing read, write and delete access, so a file another handle holds open
 * for writing can still be recognised). A file is a vault when it is at least
 * 97 bytes long, its header carries the magic "TARN", version 1 and header
 * size 205, and the file is exactly the header's disk size plus 512 bytes
 * long. The password is not asked for and the key block is not examined.
 *
 * @param[in] vaultPath  the file's path; null is no vault.
 * @param[out] version  receives the header's version (always 1); may be null.
 * @param[out] headerSize  receives the header's size in bytes (always 205);
 *     may be null.
 * @param[out] diskSize  receives the size of the virtual disk in bytes; may
 *     be null.
 * @return 1 when the file is a vault: then every out-parameter whose pointer
 *     is not null is written. 0 when it is not, or when it cannot be opened,
 *     its size or its first 97 bytes cannot be read: then nothing is written.
 */
TARNVAULT_API uint8_t IsFileVault(const TvChar16* vaultPath, uint8_t* version, uint32_t* headerSize,
                                  uint64_t* diskSize);

/**
 * @brief Creates a new vault file with a disk of @p diskSize bytes under a
 * password.
 *
 * The header is built in memory first (a new GUID, a random vault key and
 * salt, the key wrapped under a key derived from the password); then the file
 * is created, never over an existing file, set to @p diskSize + 512 bytes,
 * the header written and flushed, and every sector of the disk written as an
 * enciphered zero sector, so creation takes time in proportion to the disk
 * size. The library does not format the disk. Argument errors are found
 * before any file is touched; after @ref TV_CREATE_CANNOT_SET_SIZE or
 * @ref TV_CREATE_CANNOT_WRITE_HEADER an empty file is left behind, and after
 * a failed sector write the file keeps its full length and header.
 *
 * @param[in] vaultPath  the new file's path, at most 32000 bytes with its
 *     terminator.
 * @param[in] password  the password, 8 to 256 code units.
 * @param[in] diskSize  the size of the virtual disk in bytes: a multiple of
 *     512, at least 1024.
 * @param[in] reserved  accepted and not used; any value gives the same
 *     result.
 * @retval TV_CREATE_OK  the vault file is complete.
 * @retval TV_CREATE_NO_PASSWORD  @p password is null.
 * @retval TV_CREATE_PASSWORD_TOO_SHORT  the password has fewer than 8 code
 *     units.
 * @retval TV_CREATE_NO_MEMORY  no cipher context could be allocated.
 * @retval TV_CREATE_NO_PATH  @p vaultPath is null.
 * @retval TV_CREATE_BAD_SIZE  @p diskSize is not a multiple of 512 (tested
 *     before everything else), or it is below 1024.
 * @retval TV_CREATE_CANNOT_CREATE_OR_WRITE  the file cannot be created (among
 *     other reasons because it exists already; it is then left untouched), or
 *     a sector of the disk cannot be written. On Windows also a path that
 *     names a device (`NUL`, `CON`, `COM1`) or a file stream (`v.tv:s`, even
 *     `new.tv::$DATA`): a vault in another file's stream would be lost with
 *     any copy that keeps only the file's data, so none is made, and nothing
 *     is made or written on the device or the file.
 * @retval TV_CREATE_CANNOT_SET_SIZE  the file cannot be set to its full
 *     length (@p diskSize + 512 must fit a signed 64-bit file offset), or the
 *     file position cannot be set back to the start.
 * @retval TV_CREATE_CANNOT_WRITE_HEADER  the header cannot be written.
 * @retval TV_CREATE_NO_RANDOMNESS  making the vault's GUID, or putting it
 *     into text, failed.
 * @retval TV_CREATE_PATH_TOO_LONG  the path is longer than 32000 bytes with
 *     its terminator.
 * @retval TV_CREATE_PASSWORD_TOO_LONG  the password has more than 256 code
 *     units.
 */
TARNVAULT_API TvStatus CreateDisk(const TvChar16* vaultPath, const TvChar16* password,
                                  uint64_t diskSize, uint32_t reserved);
/** @brief Status of CreateDisk(): the vault file is complete. */
#define TV_CREATE_OK ((TvStatus)0)
/** @brief Status of CreateDisk(): no password. */
#define TV_CREATE_NO_PASSWORD ((TvStatus)1)
/** @brief Status of CreateDisk(): the password is shorter than 8 code units. */
#define TV_CREATE_PASSWORD_TOO_SHORT ((TvStatus)2)
/** @brief Status of CreateDisk(): no cipher context could be allocated. */
#define TV_CREATE_NO_MEMORY ((TvStatus)3)
/** @brief Status of CreateDisk(): no path. */
#define TV_CREATE_NO_PATH ((TvStatus)5)
/** @brief Status of CreateDisk(): the disk size is not a multiple of 512, or below 1024. */
#define TV_CREATE_BAD_SIZE ((TvStatus)6)
/** @brief Status of CreateDisk(): the file cannot be created, or a sector cannot be written. */
#define TV_CREATE_CANNOT_CREATE_OR_WRITE ((TvStatus)7)
/** @brief Status of CreateDisk(): the file cannot be set to its full length. */
#define TV_CREATE_CANNOT_SET_SIZE ((TvStatus)8)
/** @brief Status of CreateDisk(): the header cannot be written. */
#define TV_CREATE_CANNOT_WRITE_HEADER ((TvStatus)9)
/** @brief Status of CreateDisk(): making the GUID, or putting it into text, failed. */
#define TV_CREATE_NO_RANDOMNESS ((TvStatus)10)
/** @brief Status of CreateDisk(): the path is longer than 32000 bytes with its terminator. */
#define TV_CREATE_PATH_TOO_LONG ((TvStatus)11)
/** @brief Status of CreateDisk(): the password is longer than 256 code units. */
#define TV_CREATE_PASSWORD_TOO_LONG ((TvStatus)12)

/**
 * @brief Puts a vault under a new password, without touching its data.
 *
 * Opens the header's key block with the current password, wraps it again
 * under the new one and writes the header back in place; the vault key, the
 * salt, the vault's GUID, the sizes and the disk's sectors stay as they were.
 * A mounted vault is refused: the driver is asked first (through
 * @ref GetVaultFileStatus), so the change is refused with
 * @ref TV_CHANGE_MOUNT_STATE_UNKNOWN while the driver cannot be reached. The
 * file is opened for reading and writing sharing read access only. Every
 * refusal before the write-back leaves the file unchanged; a failed
 * write-back (@ref TV_CHANGE_CANNOT_WRITE_HEADER) may leave the header partly
 * rewritten. The same password as before gives back the same header.
 *
 * @param[in] vaultPath  the vault file's path.
 * @param[in] currentPassword  the password the vault opens with now, 8 to
 *     256 code units.
 * @param[in] newPassword  the new password, 8 to 256 code units.
 * @retval TV_CHANGE_OK  the header now opens with the new password.
 * @retval TV_CHANGE_NOT_A_VAULT  the file is not a vault (@ref IsFileVault
 *     says no), or @p vaultPath is null.
 * @retval TV_CHANGE_MOUNT_STATE_UNKNOWN  the mount state cannot be learnt
 *     (@ref GetVaultFileStatus answers other than 0, for instance because the
 *     driver cannot be reached).
 * @retval TV_CHANGE_MOUNTED  the vault is mounted.
 * @retval TV_CHANGE_CANNOT_OPEN  the file cannot be opened for reading and
 *     writing (for instance while another handle has write access to it).
 * @retval TV_CHANGE_NO_MEMORY  out of memory: no header buffer, or no cipher
 *     context for the new wrapping.
 * @retval TV_CHANGE_CANNOT_READ_HEADER  the header cannot be read in full, or
 *     opening it fails for a reason other than a wrong password.
 * @retval TV_CHANGE_WRONG_PASSWORD  the current password is wrong.
 * @retval TV_CHANGE_NO_CURRENT_PASSWORD  @p currentPassword is null.
 * @retval TV_CHANGE_NO_NEW_PASSWORD  @p newPassword is null.
 * @retval TV_CHANGE_CURRENT_TOO_SHORT  the current password is shorter than
 *     8 code units.
 * @retval TV_CHANGE_NEW_TOO_SHORT  the new password is shorter than 8 code
 *     units.
 * @retval TV_CHANGE_CANNOT_WRITE_HEADER  the header cannot be written back in
 *     full.
 * @retval TV_CHANGE_CURRENT_TOO_LONG  the current password is longer than 256
 *     code units.
 * @retval TV_CHANGE_NEW_TOO_LONG  the new password is longer than 256 code
 *     units.
 *
 * The password tests come first: null current, null new, then both short
 * tests, then both long tests.
 */
TARNVAULT_API TvStatus ChangeVaultPassword(const TvChar16* vaultPath,
                                           const TvChar16* currentPassword,
                                           const TvChar16* newPassword);
/** @brief Status of ChangeVaultPassword(): the header now opens with the new password. */
#define TV_CHANGE_OK ((TvStatus)0)
/** @brief Status of ChangeVaultPassword(): the file is not a vault. */
#define TV_CHANGE_NOT_A_VAULT ((TvStatus)1)
/** @brief Status of ChangeVaultPassword(): the mount state cannot be learnt from the driver. */
#define TV_CHANGE_MOUNT_STATE_UNKNOWN ((TvStatus)2)
/** @brief Status of ChangeVaultPassword(): the vault is mounted. */
#define TV_CHANGE_MOUNTED ((TvStatus)3)
/** @brief Status of ChangeVaultPassword(): the file cannot be opened for reading and writing. */
#define TV_CHANGE_CANNOT_OPEN ((TvStatus)4)
/** @brief Status of ChangeVaultPassword(): out of memory. */
#define TV_CHANGE_NO_MEMORY ((TvStatus)5)
/** @brief Status of ChangeVaultPassword(): the header cannot be read in full or opened. */
#define TV_CHANGE_CANNOT_READ_HEADER ((TvStatus)6)
/** @brief Status of ChangeVaultPassword(): the current password is wrong. */
#define TV_CHANGE_WRONG_PASSWORD ((TvStatus)8)
/** @brief Status of ChangeVaultPassword(): no current password. */
#define TV_CHANGE_NO_CURRENT_PASSWORD ((TvStatus)10)
/** @brief Status of ChangeVaultPassword(): no new password. */
#define TV_CHANGE_NO_NEW_PASSWORD ((TvStatus)11)
/** @brief Status of ChangeVaultPassword(): the current password is too short. */
#define TV_CHANGE_CURRENT_TOO_SHORT ((TvStatus)12)
/** @brief Status of ChangeVaultPassword(): the new password is too short. */
#define TV_CHANGE_NEW_TOO_SHORT ((TvStatus)13)
/** @brief Status of ChangeVaultPassword(): the header cannot be written back in full. */
#define TV_CHANGE_CANNOT_WRITE_HEADER ((TvStatus)14)
/** @brief Status of ChangeVaultPassword(): the current password is too long. */
#define TV_CHANGE_CURRENT_TOO_LONG ((TvStatus)15)
/** @brief Status of ChangeVaultPassword(): the new password is too long. */
#define TV_CHANGE_NEW_TOO_LONG ((TvStatus)16)

/**
 * @brief Checks the password against a vault's header, then asks the driver
 * to mount the vault on a drive letter.
 *
 * The file is opened for reading, sharing read access only, recognised and
 * its header unlocked with the password before the driver is contacted: a
 * wrong password never reaches the driver. The request carries the path and
 * the password (never the vault key); the driver reads the header itself,
 * opening the path as it stands: on Windows a drive-relative or relative
 * path, or one with trailing dots or spaces, which the library resolves
 * through the caller's current folders or Windows' dropping of them, can be
 * refused by the driver (@ref TV_MOUNT_NO_PASSWORD_OR_REFUSED).
 * On success the arrival of the drive is announced to the shell and to every
 * top-level window (WM_DEVICECHANGE) before the call returns.
 *
 * @param[in] vaultPath  the vault file's path, at most 32000 bytes with its
 *     terminator.
 * @param[in] password  the vault's password, 8 to 256 code units.
 * @param[in] driveLetter  the letter to mount on, 'A' to 'Z'.
 * @param[in] mountOptions  passed to the driver as it is; the library gives
 *     it no meaning.
 * @retval TV_MOUNT_OK  mounted; the notifications have been sent.
 * @retval TV_MOUNT_NO_PASSWORD_OR_REFUSED  @p password is null, or the driver
 *     refused the mount.
 * @retval TV_MOUNT_PASSWORD_TOO_SHORT  the password has fewer than 8 code
 *     units.
 * @retval TV_MOUNT_BAD_LETTER_OR_NO_MEMORY  @p driveLetter is outside 'A' to
 *     'Z' (lower case included), or no memory for the header copy, the
 *     cipher context or the request.
 * @retval TV_MOUNT_CANNOT_OPEN  the vault file cannot be opened for reading
 *     (missing, or another handle has write access to it).
 * @retval TV_MOUNT_NO_PATH_OR_READ_FAILED  @p vaultPath is null (tested
 *     first of all), or the header cannot be read whole.
 * @retval TV_MOUNT_NOT_A_VAULT  the file is not a vault (@ref IsFileVault
 *     says no).
 * @retval TV_MOUNT_WRONG_PASSWORD  the password does not open the vault.
 * @retval TV_MOUNT_NO_DRIVER  the password is right, but the driver cannot be
 *     reached.
 * @retval TV_MOUNT_REQUEST_FAILED  the request to the driver failed.
 * @retval TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH  the path is longer than
 *     32000 bytes with its terminator, or the disk size stored under the key
 *     differs from the header's.
 * @retval TV_MOUNT_PASSWORD_TOO_LONG  the password has more than 256 code
 *     units.
 */
TARNVAULT_API TvStatus MountDisk(const TvChar16* vaultPath, const TvChar16* password,
                                 char driveLetter, uint32_t mountOptions);
/** @brief Status of MountDisk(): mounted. */
#define TV_MOUNT_OK ((TvStatus)0)
/** @brief Status of MountDisk(): no password, or the driver refused the mount. */
#define TV_MOUNT_NO_PASSWORD_OR_REFUSED ((TvStatus)1)
/** @brief Status of MountDisk(): the password is too short. */
#define TV_MOUNT_PASSWORD_TOO_SHORT ((TvStatus)2)
/** @brief Status of MountDisk(): the drive letter is not 'A' to 'Z', or no memory. */
#define TV_MOUNT_BAD_LETTER_OR_NO_MEMORY ((TvStatus)3)
/** @brief Status of MountDisk(): the vault file cannot be opened for reading. */
#define TV_MOUNT_CANNOT_OPEN ((TvStatus)4)
/** @brief Status of MountDisk(): no path, or the header cannot be read whole. */
#define TV_MOUNT_NO_PATH_OR_READ_FAILED ((TvStatus)5)
/** @brief Status of MountDisk(): the file is not a vault. */
#define TV_MOUNT_NOT_A_VAULT ((TvStatus)6)
/** @brief Status of MountDisk(): wrong password. */
#define TV_MOUNT_WRONG_PASSWORD ((TvStatus)7)
/** @brief Status of MountDisk(): the driver cannot be reached. */
#define TV_MOUNT_NO_DRIVER ((TvStatus)8)
/** @brief Status of MountDisk(): the request to the driver failed. */
#define TV_MOUNT_REQUEST_FAILED ((TvStatus)9)
/** @brief Status of MountDisk(): the path is too long, or the header's two disk sizes differ. */
#define TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH ((TvStatus)11)
/** @brief Status of MountDisk(): the password is too long. */
#define TV_MOUNT_PASSWORD_TOO_LONG ((TvStatus)12)

/**
 * @brief Asks the driver to dismount the vault on a drive letter.
 *
 * Before the request, the coming removal is announced to every top-level
 * window; when the driver agrees, the removal is announced to the shell and
 * to every window before the call returns. A refusal sends nothing further.
 *
 * @param[in] driveLetter  the letter to dismount, 'A' to 'Z'.
 * @param[in] dismountOptions  passed to the driver as it is; bit 0 also
 *     selects the status of a refusal.
 * @retval TV_DISMOUNT_OK  dismounted; the notifications have been sent.
 * @retval TV_DISMOUNT_REFUSED_BIT0_SET  the driver refused, and bit 0 of
 *     @p dismountOptions is set.
 * @retval TV_DISMOUNT_NO_DRIVER  the driver cannot be reached; nothing is
 *     announced.
 * @retval TV_DISMOUNT_BAD_LETTER  @p driveLetter is outside 'A' to 'Z'.
 * @retval TV_DISMOUNT_REQUEST_FAILED  the request to the driver failed.
 * @retval TV_DISMOUNT_REFUSED  the driver refused, and bit 0 of
 *     @p dismountOptions is clear.
 */
TARNVAULT_API TvStatus DismountDisk(char driveLetter, uint32_t dismountOptions);
/** @brief Status of DismountDisk(): dismounted. */
#define TV_DISMOUNT_OK ((TvStatus)0)
/** @brief Status of DismountDisk(): the driver refused; bit 0 of the options is set. */
#define TV_DISMOUNT_REFUSED_BIT0_SET ((TvStatus)1)
/** @brief Status of DismountDisk(): the driver cannot be reached. */
#define TV_DISMOUNT_NO_DRIVER ((TvStatus)2)
/** @brief Status of DismountDisk(): the drive letter is not 'A' to 'Z'. */
#define TV_DISMOUNT_BAD_LETTER ((TvStatus)3)
/** @brief Status of DismountDisk(): the request to the driver failed. */
#define TV_DISMOUNT_REQUEST_FAILED ((TvStatus)4)
/** @brief Status of DismountDisk(): the driver refused; bit 0 of the options is clear. */
#define TV_DISMOUNT_REFUSED ((TvStatus)5)

/**
 * @brief Asks the driver whether a vault is mounted on a drive letter.
 *
 * @param[in] driveLetter  the letter, 'A' to 'Z'; any other value answers 0
 *     without contacting the driver.
 * @return the driver's answer byte, non-zero when a vault is mounted on the
 *     letter (handed on as the driver wrote it), 0 when none is. Every
 *     failure (a letter outside 'A' to 'Z', the driver unreachable, a failed
 *     request) is 0 as well.
 */
TARNVAULT_API uint8_t IsDriveVault(char driveLetter);

/**
 * @brief Asks the driver whether a vault file is mounted, and on which
 * letter.
 *
 * The file is recognised first (@ref IsFileVault), then the driver is asked.
 *
 * @param[in] vaultPath  the vault file's path, at most 32000 bytes with its
 *     terminator.
 * @param[out] mounted  receives the driver's mounted flag, non-zero when the
 *     vault is mounted; may be null.
 * @param[out] mountedLetter  receives the letter the vault is mounted on, or
 *     255 when it is not mounted; may be null.
 * @retval TV_STATUS_OK  the driver answered: @p mounted receives its flag and
 *     @p mountedLetter the letter ('A' plus the driver's drive index) or 255.
 * @retval TV_STATUS_NO_DRIVER  the driver cannot be reached; nothing is
 *     written.
 * @retval TV_STATUS_REQUEST_FAILED  the request to the driver failed:
 *     @p mounted receives 0 and @p mountedLetter 255.
 * @retval TV_STATUS_NOT_A_VAULT  the file is not a vault: @p mounted and
 *     @p mountedLetter both receive 0.
 * @retval TV_STATUS_NOTHING_ASKED  the file is a vault, but both out-pointers
 *     are null; the driver is not asked.
 * @retval TV_STATUS_BAD_PATH  @p vaultPath is null or longer than 32000 bytes
 *     with its terminator; nothing is written.
 * @retval TV_STATUS_NO_MEMORY  no memory for the request; nothing is written.
 */
TARNVAULT_API TvStatus GetVaultFileStatus(const TvChar16* vaultPath, uint8_t* mounted,
                                          char* mountedLetter);
/** @brief Status of GetVaultFileStatus(): the driver answered. */
#define TV_STATUS_OK ((TvStatus)0)
/** @brief Status of GetVaultFileStatus(): the driver cannot be reached. */
#define TV_STATUS_NO_DRIVER ((TvStatus)1)
/** @brief Status of GetVaultFileStatus(): the request to the driver failed. */
#define TV_STATUS_REQUEST_FAILED ((TvStatus)2)
/** @brief Status of GetVaultFileStatus(): the file is not a vault. */
#define TV_STATUS_NOT_A_VAULT ((TvStatus)4)
/** @brief Status of GetVaultFileStatus(): both out-pointers are null. */
#define TV_STATUS_NOTHING_ASKED ((TvStatus)6)
/** @brief Status of GetVaultFileStatus(): the path is null or too long. */
#define TV_STATUS_BAD_PATH ((TvStatus)8)
/** @brief Status of GetVaultFileStatus(): no memory for the request. */
#define TV_STATUS_NO_MEMORY ((TvStatus)9)

/**
 * @brief Asks the driver which vault file is mounted on a drive letter.
 *
 * The path comes back as the bytes the driver gives, with no terminator
 * added. The driver is opened before the arguments are looked at.
 *
 * @param[in] driveLetter  the letter, 'A' to 'Z'.
 * @param[out] pathBuffer  receives the path's bytes; when null, the driver is
 *     asked but nothing is written.
 * @param[in] pathBufferSize  the capacity of @p pathBuffer in bytes.
 * @param[out] returnedLength  receives the path's length in bytes, or 0 on
 *     the failures named below; may be null.
 * @retval TV_FROM_LETTER_OK  the path is copied to @p pathBuffer;
 *     @p returnedLength receives its length in bytes.
 * @retval TV_FROM_LETTER_NO_DRIVER  the driver cannot be reached (whatever
 *     the letter); nothing is written.
 * @retval TV_FROM_LETTER_REQUEST_FAILED  the request to the driver failed;
 *     @p returnedLength receives 0.
 * @retval TV_FROM_LETTER_NO_VAULT  no vault is mounted on the letter, or that
 *     question failed; @p returnedLength receives 0.
 * @retval TV_FROM_LETTER_BAD_LETTER  @p driveLetter is outside 'A' to 'Z';
 *     @p returnedLength receives 0.
 * @retval TV_FROM_LETTER_NO_BUFFER  @p pathBuffer is null; nothing is
 *     written.
 * @retval TV_FROM_LETTER_BUFFER_TOO_SMALL  @p pathBufferSize is smaller than
 *     the path; @p returnedLength receives the path's length in bytes and
 *     @p pathBuffer is not written.
 * @retval TV_FROM_LETTER_NO_MEMORY  no memory for the request; nothing is
 *     written.
 */
TARNVAULT_API TvStatus GetVaultFromDriveLetter(char driveLetter, uint8_t* pathBuffer,
                                               uint32_t pathBufferSize, uint32_t* returnedLength);
/** @brief Status of GetVaultFromDriveLetter(): the path is copied. */
#define TV_FROM_LETTER_OK ((TvStatus)0)
/** @brief Status of GetVaultFromDriveLetter(): the driver cannot be reached. */
#define TV_FROM_LETTER_NO_DRIVER ((TvStatus)1)
/** @brief Status of GetVaultFromDriveLetter(): the request to the driver failed. */
#define TV_FROM_LETTER_REQUEST_FAILED ((TvStatus)2)
/** @brief Status of GetVaultFromDriveLetter(): no vault is mounted on the letter. */
#define TV_FROM_LETTER_NO_VAULT ((TvStatus)3)
/** @brief Status of GetVaultFromDriveLetter(): the drive letter is not 'A' to 'Z'. */
#define TV_FROM_LETTER_BAD_LETTER ((TvStatus)5)
/** @brief Status of GetVaultFromDriveLetter(): no buffer for the path. */
#define TV_FROM_LETTER_NO_BUFFER ((TvStatus)6)
/** @brief Status of GetVaultFromDriveLetter(): the buffer is smaller than the path. */
#define TV_FROM_LETTER_BUFFER_TOO_SMALL ((TvStatus)7)
/** @brief Status of GetVaultFromDriveLetter(): no memory for the request. */
#define TV_FROM_LETTER_NO_MEMORY ((TvStatus)9)

/**
 * @brief Reports the size of a vault file's disk, provided the driver can be
 * reached.
 *
 * The size comes from the file's header (as @ref IsFileVault reports it); no
 * request is sent to the driver, but it must be reachable.
 *
 * @param[in] vaultPath  the vault file's path.
 * @param[out] diskSize  receives the size of the virtual disk in bytes.
 * @return 1 when the file is a vault and the driver can be reached: then
 *     @p diskSize is written. 0 when either pointer is null, the driver cannot
 *     be reached or the file is not a vault: then nothing is written.
 */
TARNVAULT_API uint8_t GetVaultDriveSize(const TvChar16* vaultPath, uint64_t* diskSize);

#ifdef __cplusplus
}
#endif

#endif /* TARNVAULT_H */
