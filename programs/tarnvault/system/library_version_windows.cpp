/*
 * Finds the module that contains IsFileVault, then its path, then the fixed version block in that
 * file's resources; a failure at any step gives no version.
 */
#include "library_version.h"

#include <windows.h>

#include "tarnvault.h"

namespace tv::cli {

std::optional<std::string> LoadedLibraryVersion() {
    HMODULE library = nullptr;
    // The reference count stays unchanged, so the handle needs no FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&IsFileVault), &library)) {
        return std::nullopt;
    }
    wchar_t file[MAX_PATH];
    const DWORD length = GetModuleFileNameW(library, file, MAX_PATH);
    // A length of MAX_PATH means the path was cut short.
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::string block(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (size == 0 || !GetFileVersionInfoW(file, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) ||
        fixed == nullptr) {
        return std::nullopt;
    }
    // Each DWORD packs two 16-bit parts: 0x00010004 and 0x00020007 give "1.4.2", the fourth part
    // being left out.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS));
}

} // namespace tv::cli
