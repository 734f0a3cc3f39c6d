// Putting a vault under a new password: the KeyBlock is opened and wrapped
// again in place; the key, the salt and the data area stay as they are.
#include "tarnvault.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "../platform/platform.h"
#include "file_start.h"
#include "key_wrap.h"
#include "password_rules.h"
#include "vault_header.h"

#include <cstring>

namespace {

bool WriteHeaderAt0(HANDLE file, const uint8_t* bytes, uint32_t length) {
    if (!RewindFile(file)) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(file, bytes, length, &written, nullptr) && written == length;
}

} // namespace

extern "C" TARNVAULT_API uint32_t ChangeVaultPassword(const TvChar16* vaultPath,
                                                      const TvChar16* currentPassword,
                                                      const TvChar16* newPassword) {
    if (currentPassword == nullptr) {
        return TV_CHANGE_NO_CURRENT_PASSWORD;
    }
    if (newPassword == nullptr) {
        return TV_CHANGE_NO_NEW_PASSWORD;
    }
    if (IsPasswordTooShort(currentPassword)) {
        return TV_CHANGE_CURRENT_TOO_SHORT;
    }
    if (IsPasswordTooShort(newPassword)) {
        return TV_CHANGE_NEW_TOO_SHORT;
    }
    if (IsPasswordTooLong(currentPassword)) {
        return TV_CHANGE_CURRENT_TOO_LONG;
    }
    if (IsPasswordTooLong(newPassword)) {
        return TV_CHANGE_NEW_TOO_LONG;
    }
    uint32_t headerSize = 0;
    if (!IsFileVault(vaultPath, nullptr, &headerSize, nullptr)) {
        return TV_CHANGE_NOT_A_VAULT;
    }
    uint8_t mounted = 0;
    if (GetVaultFileStatus(vaultPath, &mounted, nullptr) != TV_STATUS_OK) {
        return TV_CHANGE_MOUNT_STATE_UNKNOWN;
    }
    if (mounted != 0) {
        return TV_CHANGE_MOUNTED;
    }

    HANDLE file = CreateFileW(vaultPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return TV_CHANGE_CANNOT_OPEN;
    }
    auto* header = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, headerSize));
    if (header == nullptr) {
        CloseHandle(file);
        return TV_CHANGE_NO_MEMORY;
    }
    // The header stays as read, so that a failed write-back can be undone.
    uint8_t original[VaultHeaderSize];
    ScopeExit cleanup([&] {
        Wipe(header, headerSize);
        HeapFree(GetProcessHeap(), 0, header);
        CloseHandle(file);
    });

    // Not tested, by rule: the handle was just opened and stands at 0, and a
    // read from anywhere else comes up short or fails the checks below.
    (void)SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    DWORD read = 0;
    if (headerSize != VaultHeaderSize || !ReadFile(file, header, headerSize, &read, nullptr) ||
        read != headerSize) {
        return TV_CHANGE_CANNOT_READ_HEADER;
    }
    std::memcpy(original, header, sizeof original);

    uint32_t unlocked = UnlockVaultHeader(header, currentPassword);
    if (unlocked != UnlockOk) {
        return unlocked == UnlockWrongPassword ? TV_CHANGE_WRONG_PASSWORD
                                               : TV_CHANGE_CANNOT_READ_HEADER;
    }
    // RewrapVaultHeader answers in this function's own table.
    uint32_t rewrapped = RewrapVaultHeader(header, newPassword);
    if (rewrapped != RewrapOk) {
        return rewrapped;
    }
    // 0 means the new header is on disk; anything less puts the old one back
    // (best effort), since a half-written header opens with neither password.
    if (!WriteHeaderAt0(file, header, headerSize) || !FlushFileBuffers(file)) {
        WriteHeaderAt0(file, original, sizeof original);
        FlushFileBuffers(file);
        return TV_CHANGE_CANNOT_WRITE_HEADER;
    }
    return TV_CHANGE_OK;
}
