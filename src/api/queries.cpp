// Questions the driver answers: what is mounted where, and a vault's disk size.
#include "tarnvault.h"

#include "../base/scope_exit.h"
#include "../vault/wide_string.h"
#include "drive_letter.h"
#include "driver.h"
#include "driver_records.h"
#include "heap_record.h"

#include <cstring>

namespace {

// Differs from the 0 that GetVaultFileStatus stores for a file that is no vault. Where char is
// signed it reads as -1, so compare it as a char and not with the int 255.
constexpr char NotMountedLetter = char(255);

// The reply overwrites the request in the same record. Callers must have had true from
// EnsureDriverOpen, because the handle is used here unchecked.
template <class Record> BOOL SendRecord(DWORD code, Record* record) {
    DWORD returned = 0;
    return DeviceIoControl(DriverHandle.load(), code, record, sizeof(Record), record,
                           sizeof(Record), &returned, nullptr);
}

// Makes each output optional. Calls with a literal 0 name T, as the literal is an int and
// deduction would find two different types.
template <class T> void Put(T* out, T value) {
    if (out != nullptr) {
        *out = value;
    }
}

} // namespace

// Every failure gives 0, so a caller cannot tell a bad letter or an unreachable driver from a
// drive that holds no vault.
extern "C" TARNVAULT_API uint8_t IsDriveVault(char driveLetter) {
    if (!IsDriveLetter(driveLetter)) {
        return 0;
    }
    DriveVaultQuery query;
    std::memset(&query, 0, sizeof query);
    query.DriveIndex = DriveIndexOf(driveLetter);
    if (!EnsureDriverOpen()) {
        return 0;
    }
    if (!SendRecord(IOCTL_VAULT_IS_DRIVE_VAULT, &query)) {
        return 0;
    }
    return query.IsVault;
}

// The outputs are written when the file is no vault, when the request fails and on success. The
// other results leave them as they were, so callers should look at the status first.
extern "C" TARNVAULT_API uint32_t GetVaultFileStatus(const TvChar16* vaultPath, uint8_t* mounted,
                                                     char* mountedLetter) {
    if (vaultPath == nullptr || IsPathTooLong(vaultPath)) {
        return TV_STATUS_BAD_PATH;
    }
    if (!IsFileVault(vaultPath, nullptr, nullptr, nullptr)) {
        Put<uint8_t>(mounted, 0);
        Put<char>(mountedLetter, 0);
        return TV_STATUS_NOT_A_VAULT;
    }
    // Tested after recognition, so a call with both outputs null still learns whether the file is
    // a vault.
    if (mounted == nullptr && mountedLetter == nullptr) {
        return TV_STATUS_NOTHING_ASKED;
    }
    if (!EnsureDriverOpen()) {
        return TV_STATUS_NO_DRIVER;
    }
    auto* query = AllocRecord<VaultFileStatusQuery>();
    if (query == nullptr) {
        return TV_STATUS_NO_MEMORY;
    }
    ScopeExit cleanup([&] { FreeRecord(query); });
    uint32_t units = WideUnitsUpTo(vaultPath, MaxPathUnits);
    // The terminator is copied but not counted: a path of 10 units copies 22 bytes and gives a
    // PathLength of 20.
    std::memcpy(query->Path, vaultPath, (units + 1) * sizeof(WCHAR));
    query->PathLength = uint16_t(units * sizeof(WCHAR));
    if (!SendRecord(IOCTL_VAULT_FILE_STATUS, query)) {
        Put<uint8_t>(mounted, 0);
        Put(mountedLetter, NotMountedLetter);
        return TV_STATUS_REQUEST_FAILED;
    }
    // The index means something only for a mounted vault: 3 becomes 'D'.
    Put(mountedLetter,
        query->IsMounted != 0 ? char(uint8_t('A' + query->DriveIndex)) : NotMountedLetter);
    Put(mounted, query->IsMounted);
    return TV_STATUS_OK;
}

// The driver comes before the letter here, so a bad letter with no driver reachable gives
// TV_FROM_LETTER_NO_DRIVER and leaves returnedLength unwritten.
extern "C" TARNVAULT_API uint32_t GetVaultFromDriveLetter(char driveLetter, uint8_t* pathBuffer,
                                                          uint32_t pathBufferSize,
                                                          uint32_t* returnedLength) {
    if (!EnsureDriverOpen()) {
        return TV_FROM_LETTER_NO_DRIVER;
    }
    if (!IsDriveLetter(driveLetter)) {
        Put<uint32_t>(returnedLength, 0);
        return TV_FROM_LETTER_BAD_LETTER;
    }
    if (IsDriveVault(driveLetter) == 0) {
        Put<uint32_t>(returnedLength, 0);
        return TV_FROM_LETTER_NO_VAULT;
    }
    auto* query = AllocRecord<VaultFromDriveLetterQuery>();
    if (query == nullptr) {
        return TV_FROM_LETTER_NO_MEMORY;
    }
    ScopeExit cleanup([&] { FreeRecord(query); });
    query->DriveIndex = DriveIndexOf(driveLetter);
    // A reply that claims more path bytes than the record holds is as good
    // as no reply: nothing past the record is ever read.
    if (!SendRecord(IOCTL_VAULT_FROM_DRIVE_LETTER, query) ||
        query->PathLength > VaultFromDriveLetterPathCapacity) {
        Put<uint32_t>(returnedLength, 0);
        return TV_FROM_LETTER_REQUEST_FAILED;
    }
    // This result does not set returnedLength, so a null buffer cannot be used to ask for the
    // size.
    if (pathBuffer == nullptr) {
        return TV_FROM_LETTER_NO_BUFFER;
    }
    uint32_t length = query->PathLength;
    // Nothing is copied in part. With a buffer size of 0 and a reply of 40 bytes, returnedLength
    // becomes 40, and the caller can try again with that much room.
    if (length > pathBufferSize) {
        Put(returnedLength, length);
        return TV_FROM_LETTER_BUFFER_TOO_SMALL;
    }
    std::memcpy(pathBuffer, query->Path, length);
    Put(returnedLength, length);
    return TV_FROM_LETTER_OK;
}

extern "C" TARNVAULT_API uint8_t GetVaultDriveSize(const TvChar16* vaultPath, uint64_t* diskSize) {
    if (vaultPath == nullptr || diskSize == nullptr) {
        return 0;
    }
    // The size comes from the file, but the answer is only given while the
    // driver can be reached.
    if (!EnsureDriverOpen()) {
        return 0;
    }
    // IsFileVault writes diskSize only when it returns 1, so after a 0 the caller's value is
    // unchanged.
    return IsFileVault(vaultPath, nullptr, nullptr, diskSize);
}
