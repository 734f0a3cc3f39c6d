/*
 * Decides from a file's size and first bytes whether it is a vault, and leaves those bytes with
 * the caller.
 */
#include "recognise_file.h"

#include <cstring>

bool RecogniseVaultFile(const WCHAR* vaultPath, VaultHeader* start) {
    // Cleared before the null test, so `start` is defined on every path; after a no it may hold
    // another file's bytes.
    std::memset(start, 0, sizeof *start);
    if (vaultPath == nullptr) {
        return false;
    }
    HANDLE file =
        CreateFileW(vaultPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || uint64_t(size.QuadPart) < VaultRecognitionBytes) {
        CloseHandle(file);
        return false;
    }
    DWORD read = 0;
    const BOOL ok = ReadFile(file, start, VaultRecognitionBytes, &read, nullptr);
    CloseHandle(file);
    return ok && read >= VaultRecognitionBytes && IsVaultHeader(*start, uint64_t(size.QuadPart));
}
