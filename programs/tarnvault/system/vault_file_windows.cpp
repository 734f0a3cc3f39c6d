/*
 * Carries out the vault file operations with Win32 handles, stored as integers in the Handle
 * field. Both ways of opening turn a failure into -1, which Open tests. Writes carry their own
 * offset, so the file pointer that setting the length moves does not matter to them.
 */
#include "vault_file.h"

#include <windows.h>

#include <algorithm>

namespace tv::cli {

namespace {

HANDLE Handle(const VaultFile& file) {
    return reinterpret_cast<HANDLE>(file.Handle);
}

VaultFile From(HANDLE handle) {
    return VaultFile{handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle)};
}

// One WriteFile call takes at most a DWORD's worth; the pieces stay large.
constexpr size_t LargestWrite = size_t(1) << 30;

} // namespace

VaultFile CreateNewVaultFile(const std::u16string& path) {
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_WRITE,
                                    0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return VaultFile{};
    }
    // A device (NUL, CON, COM1) opens whatever the disposition and keeps
    // nothing written to it.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        // The handle is closed here because the caller gets -1 and could not close it.
        CloseHandle(file);
        return VaultFile{};
    }
    return From(file);
}

VaultFile OpenVaultFileForWriting(const std::u16string& path) {
    // FILE_SHARE_READ lets others read the file meanwhile but not write it, and the open fails
    // while another handle has it open for writing.
    return From(CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()),
                            GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr));
}

bool SetVaultFileLength(const VaultFile& file, uint64_t length) {
    if (length > uint64_t(INT64_MAX)) {
        return false;
    }
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(length);
    // SetEndOfFile cuts or extends at the file pointer, so the pointer must be moved first.
    return SetFilePointerEx(Handle(file), end, nullptr, FILE_BEGIN) && SetEndOfFile(Handle(file));
}

bool WriteVaultFileAt(const VaultFile& file, const uint8_t* data, size_t length, uint64_t offset) {
    while (length > 0) {
        OVERLAPPED at{};
        // On a synchronous handle the OVERLAPPED gives the position: 0x123456789 splits into high
        // 0x1 and low 0x23456789.
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        const DWORD piece = DWORD(std::min(length, LargestWrite));
        DWORD wrote = 0;
        if (!WriteFile(Handle(file), data, piece, &wrote, &at) || wrote == 0) {
            return false;
        }
        data += wrote;
        length -= wrote;
        offset += wrote;
    }
    return true;
}

bool FlushVaultFile(const VaultFile& file) {
    return FlushFileBuffers(Handle(file)) != 0;
}

void CloseVaultFile(VaultFile& file) {
    if (file.Open()) {
        CloseHandle(Handle(file));
        file.Handle = -1;
    }
}

} // namespace tv::cli
