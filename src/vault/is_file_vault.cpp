// Recognising a vault file from the start of its header and its size.
#include "tarnvault.h"

#include "../platform/platform.h"
#include "vault_header.h"

#include <cstring>

// Each out pointer may be null, and what they point to is written only after a yes, so the
// caller's values survive a 0.
extern "C" TARNVAULT_API uint8_t IsFileVault(const TvChar16* vaultPath, uint8_t* version,
                                             uint32_t* headerSize, uint64_t* diskSize) {
    if (vaultPath == nullptr) {
        return 0;
    }
    // Sharing read, write and delete lets the open succeed beside a program that already has the
    // file open for writing.
    HANDLE file =
        CreateFileW(vaultPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || uint64_t(size.QuadPart) < VaultRecognitionBytes) {
        CloseHandle(file);
        return 0;
    }
    VaultHeader header;
    std::memset(&header, 0, sizeof header);
    DWORD read = 0;
    BOOL ok = ReadFile(file, &header, VaultRecognitionBytes, &read, nullptr);
    CloseHandle(file);
    // ReadFile also succeeds with fewer bytes at the end of the file, which can happen if the file
    // shrank after its size was taken.
    if (!ok || read < VaultRecognitionBytes) {
        return 0;
    }
    if (!IsVaultHeader(header, uint64_t(size.QuadPart))) {
        return 0;
    }
    if (version != nullptr) {
        *version = header.Version;
    }
    if (headerSize != nullptr) {
        *headerSize = header.HeaderSize;
    }
    if (diskSize != nullptr) {
        *diskSize = header.DiskSize;
    }
    return 1;
}
