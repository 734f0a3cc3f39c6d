#include "header_password.h"

#include "tarnvault.h"

#include "../base/scope_exit.h"
#include "../base/wipe.h"
#include "file_start.h"
#include "key_wrap.h"
#include "../format/vault_header.h"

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

uint32_t ChangeHeaderPassword(const WCHAR* vaultPath, uint32_t headerSize,
                              const WCHAR* currentPassword, const WCHAR* newPassword) {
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
