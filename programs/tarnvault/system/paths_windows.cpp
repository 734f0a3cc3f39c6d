#include "paths.h"

#include <windows.h>

namespace tv::cli {

namespace {

const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

} // namespace

Entry PathEntry(const std::u16string& path) {
    if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) {
        return Entry::Present;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Entry::Missing
                                                                          : Entry::Unknown;
}

bool RemoveFile(const std::u16string& path) {
    return DeleteFileW(Wide(path)) != 0;
}

std::u16string FullPath(const std::u16string& path) {
    const DWORD need = GetFullPathNameW(Wide(path), 0, nullptr, nullptr);
    if (need == 0) {
        return path;
    }
    std::u16string out(need, u'\0');
    const DWORD got =
        GetFullPathNameW(Wide(path), need, reinterpret_cast<wchar_t*>(out.data()), nullptr);
    if (got == 0 || got >= need) {
        return path;
    }
    out.resize(got);
    return out;
}

std::optional<uint64_t> StoredBytes(const std::u16string& path) {
    // No access asked, only its metadata: a handle even to a file that its
    // writer holds without sharing (CreateDisk does). Its allocation grows
    // with the writing where the file system allocates as data comes (as
    // under Wine); where the whole length is allocated at once, the
    // progress sees that and shows a spinner.
    const HANDLE file =
        CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    FILE_STANDARD_INFO info{};
    const BOOL got = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info);
    CloseHandle(file);
    if (got == 0 || info.AllocationSize.QuadPart < 0) {
        return std::nullopt;
    }
    return uint64_t(info.AllocationSize.QuadPart);
}

bool FileWritable(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

} // namespace tv::cli
