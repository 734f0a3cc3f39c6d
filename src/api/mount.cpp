// Mounting a vault on a drive letter and dismounting it again. The password
// is checked here first, so a wrong one never reaches the driver.
#include "tarnvault.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "../vault/key_wrap.h"
#include "../vault/password_rules.h"
#include "../vault/wide_string.h"
#include "drive_letter.h"
#include "driver.h"
#include "driver_records.h"
#include "heap_record.h"
#include "notify.h"

#include <cstring>

namespace {

// Checks the password against the vault's header: TV_MOUNT_OK, or the
// status MountDisk returns (UnlockVaultHeader answers in MountDisk's table).
uint32_t VerifyVaultPassword(const WCHAR* vaultPath, const WCHAR* password, uint32_t* headerSize) {
    HANDLE file =
        CreateFileW(vaultPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return TV_MOUNT_CANNOT_OPEN;
    }
    uint8_t* header = nullptr;
    ScopeExit cleanup([&] {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (header != nullptr) {
            FreeBlock(header, *headerSize); // holds VaultKey in the clear once unlocked
        }
    });
    if (!IsFileVault(vaultPath, nullptr, headerSize, nullptr)) {
        return TV_MOUNT_NOT_A_VAULT;
    }
    header = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, *headerSize));
    if (header == nullptr) {
        return TV_MOUNT_BAD_LETTER_OR_NO_MEMORY;
    }
    // Not tested, by rule: the handle was just opened and stands at 0, and a
    // read from anywhere else comes up short or fails the password check.
    (void)SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD read = 0;
    const BOOL ok = ReadFile(file, header, *headerSize, &read, nullptr);
    // Closed before the derivation, which takes a while.
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    if (!ok || read != *headerSize) {
        return TV_MOUNT_NO_PATH_OR_READ_FAILED;
    }
    return UnlockVaultHeader(header, password);
}

// One mount record to the driver: TV_MOUNT_OK once it has mounted the vault,
// or MountDisk's status. The password in the record is wiped as soon as the
// driver has answered, and the record before it is freed.
uint32_t SendMountRequest(const WCHAR* vaultPath, const WCHAR* password, char driveLetter,
                          uint32_t mountOptions, uint32_t headerSize) {
    auto* request = AllocRecord<MountRequest>();
    if (request == nullptr) {
        return TV_MOUNT_BAD_LETTER_OR_NO_MEMORY;
    }
    ScopeExit cleanup([&] { FreeRecord(request); });
    const uint32_t pathUnits = WideUnitsUpTo(vaultPath, MaxPathUnits);
    const uint32_t passwordUnits = WideUnitsUpTo(password, MaxPasswordUnits);
    request->DriveIndex = DriveIndexOf(driveLetter);
    std::memcpy(request->Path, vaultPath, (pathUnits + 1) * sizeof(WCHAR));
    request->PathLength = uint16_t(pathUnits * sizeof(WCHAR));
    // The terminator follows only when there is room (the record is zero-filled):
    // a 512-byte password fills the field.
    std::memcpy(request->Password, password, passwordUnits * sizeof(WCHAR));
    request->PasswordLength = uint16_t(passwordUnits * sizeof(WCHAR));
    request->HeaderSize = headerSize;
    request->Options = mountOptions;
    request->Marker = 1;

    DWORD returned = 0;
    const BOOL sent =
        DeviceIoControl(DriverHandle.load(), IOCTL_VAULT_MOUNT, request, sizeof *request, request,
                        sizeof *request, &returned, nullptr);
    // The password leaves memory at once, whatever the driver said.
    WipeObject(request->Password);
    request->PasswordLength = 0;
    if (!sent) {
        return TV_MOUNT_REQUEST_FAILED;
    }
    return request->Status < 0 ? TV_MOUNT_NO_PASSWORD_OR_REFUSED : TV_MOUNT_OK;
}

} // namespace

extern "C" TARNVAULT_API uint32_t MountDisk(const TvChar16* vaultPath, const TvChar16* password,
                                            char driveLetter, uint32_t mountOptions) {
    if (vaultPath == nullptr) {
        return TV_MOUNT_NO_PATH_OR_READ_FAILED;
    }
    if (password == nullptr) {
        return TV_MOUNT_NO_PASSWORD_OR_REFUSED;
    }
    if (IsPasswordTooShort(password)) {
        return TV_MOUNT_PASSWORD_TOO_SHORT;
    }
    if (IsPasswordTooLong(password)) {
        return TV_MOUNT_PASSWORD_TOO_LONG;
    }
    if (IsPathTooLong(vaultPath)) {
        return TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH;
    }
    if (!IsDriveLetter(driveLetter)) {
        return TV_MOUNT_BAD_LETTER_OR_NO_MEMORY;
    }
    uint32_t headerSize = 0;
    if (uint32_t verified = VerifyVaultPassword(vaultPath, password, &headerSize); verified != 0) {
        return verified;
    }
    if (!EnsureDriverOpen()) {
        return TV_MOUNT_NO_DRIVER;
    }
    if (uint32_t sent =
            SendMountRequest(vaultPath, password, driveLetter, mountOptions, headerSize);
        sent != TV_MOUNT_OK) {
        return sent;
    }
    NotifyDriveChange(DBT_DEVICEARRIVAL, driveLetter);
    return TV_MOUNT_OK;
}

extern "C" TARNVAULT_API uint32_t DismountDisk(char driveLetter, uint32_t dismountOptions) {
    if (!IsDriveLetter(driveLetter)) {
        return TV_DISMOUNT_BAD_LETTER;
    }
    DismountRequest request;
    std::memset(&request, 0, sizeof request);
    request.DriveIndex = DriveIndexOf(driveLetter);
    request.Options = dismountOptions;
    if (!EnsureDriverOpen()) {
        return TV_DISMOUNT_NO_DRIVER;
    }
    NotifyDriveChange(DBT_DEVICEREMOVEPENDING, driveLetter);
    DWORD returned = 0;
    if (!DeviceIoControl(DriverHandle.load(), IOCTL_VAULT_DISMOUNT, &request, sizeof request,
                         &request, sizeof request, &returned, nullptr)) {
        return TV_DISMOUNT_REQUEST_FAILED;
    }
    if (request.Status != 0) {
        return (dismountOptions & 1) != 0 ? TV_DISMOUNT_REFUSED_BIT0_SET : TV_DISMOUNT_REFUSED;
    }
    NotifyDriveChange(DBT_DEVICEREMOVECOMPLETE, driveLetter);
    return TV_DISMOUNT_OK;
}
