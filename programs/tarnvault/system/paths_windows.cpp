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
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(Wide(path), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return std::nullopt;
    }
    return uint64_t(high) << 32 | low;
}

bool FileWritable(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

} // namespace tv::cli
