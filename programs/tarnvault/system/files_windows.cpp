/*
 * Answers the tool's file questions with Win32 calls. Most methods open the file through Open,
 * work on the handle and close it before returning; FromError turns the system's last error into
 * an Access value and may look at the path again to tell refusals apart. That error has to be
 * fetched before another call replaces it. OverwriteFileStart opens the file itself because it
 * needs stricter sharing. Permissions of new files are left to the folder, so the private-file
 * calls do nothing.
 */
#include "files.h"
#include "line_reader.h"

#include <windows.h>

namespace tv::cli {

namespace {

// wchar_t is 16 bits wide on Windows, so the units match. The pointer belongs to the string and is
// good only while that lives unchanged.
const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

Access FromError(DWORD error, const std::u16string& path) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: // a name no file can have
    case ERROR_BAD_PATHNAME:
        return Access::Missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return Access::Exists;
    case ERROR_WRITE_PROTECT:
        return Access::ReadOnly;
    // Windows gives this one error for several causes: opening a folder as a file, writing to a
    // file marked read-only, and a real lack of rights. The attributes tell them apart. The folder
    // test goes first because a folder can carry the read-only mark as well.
    case ERROR_ACCESS_DENIED: {
        const DWORD attributes = GetFileAttributesW(Wide(path));
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return Access::Folder;
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            return Access::ReadOnly;
        }
        return Access::Denied;
    }
    default:
        return Access::Failed;
    }
}

// Shares everything, so that looking at a file does not stop others from using it, and a file
// already open elsewhere can still be opened if its holder shares it.
HANDLE Open(const std::u16string& path, DWORD access, DWORD disposition) {
    return CreateFileW(Wide(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Writes the bytes from offset 0 and flushes them to the disk.
bool WriteStart(HANDLE file, const std::vector<uint8_t>& bytes) {
    DWORD written = 0;
    // SetFilePointer returns the new position, so 0 is success here. The chain stops at the first
    // failure; a short write fails the count comparison, and the flush runs only after a full
    // write.
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
           WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size() && FlushFileBuffers(file);
}

} // namespace

Access FileAccess(const std::u16string& path, bool write) {
    // Opening is the test itself: the system weighs access list, attributes and sharing together.
    // OPEN_EXISTING neither creates nor empties the file. One held by a program that refuses
    // sharing comes back as Failed.
    const HANDLE file =
        Open(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        return FromError(GetLastError(), path);
    }
    CloseHandle(file);
    return Access::Granted;
}

std::optional<uint64_t> FreeRoom(const std::u16string& path) {
    // The folder the file goes into: the path up to its last separator.
    std::u16string folder = path;
    const size_t cut = folder.find_last_of(u"\\/");
    // The separator stays on: "C:\a.bin" must give "C:\", since "C:" alone means the current
    // folder of that drive. A bare name gives ".".
    folder = cut == std::u16string::npos ? u"." : folder.substr(0, cut + 1);
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(reinterpret_cast<const wchar_t*>(folder.c_str()), &free, nullptr,
                             nullptr)) {
        return std::nullopt;
    }
    return uint64_t(free.QuadPart);
}

Access FolderAccess(const std::u16string&) {
    return Access::Granted; // not learnt without trying; CreateDisk says
}

FileStart ReadFileStart(const std::u16string& path, size_t length) {
    FileStart start;
    const HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        start.Result = FromError(GetLastError(), path);
        return start;
    }
    LARGE_INTEGER size{};
    start.Bytes.resize(length);
    DWORD got = 0;
    // On a failure Result keeps its initial Failed and Size its 0. Reading past the end is no
    // failure: a 1000-byte file asked for 4096 gives got = 1000, and Bytes is cut to that.
    if (!GetFileSizeEx(file, &size) ||
        !ReadFile(file, start.Bytes.data(), DWORD(length), &got, nullptr)) {
        CloseHandle(file);
        start.Bytes.clear();
        return start;
    }
    CloseHandle(file);
    start.Size = uint64_t(size.QuadPart);
    start.Bytes.resize(got);
    start.Result = Access::Granted;
    return start;
}

Access WriteNewPrivateFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    // CREATE_NEW fails when the name is taken, which FromError reports as Exists. The deletion
    // below therefore only meets a file made by this call.
    const HANDLE file = Open(path, GENERIC_WRITE, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        return FromError(GetLastError(), path);
    }
    const bool ok = WriteStart(file, bytes);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(Wide(path));
        return Access::Failed;
    }
    return Access::Granted;
}

Access OverwriteFileStart(const std::u16string& path, const std::vector<uint8_t>& bytes,
                          uint64_t size) {
    // Nobody else may write while the header goes back.
    const HANDLE file = CreateFileW(Wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Sharing reads only also means that the open fails while another handle has write access;
    // that sharing error becomes Failed.
    if (file == INVALID_HANDLE_VALUE) {
        return FromError(GetLastError(), path);
    }
    LARGE_INTEGER now{};
    // The size is compared before WriteStart runs, so a file of another length is not touched.
    const bool ok =
        GetFileSizeEx(file, &now) && uint64_t(now.QuadPart) == size && WriteStart(file, bytes);
    CloseHandle(file);
    return ok ? Access::Granted : Access::Failed;
}

LineResult ReadFirstLine(const std::u16string& path, char* buffer, size_t capacity, size_t& length,
                         Access& access) {
    length = 0;
    const HANDLE file = Open(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        access = FromError(GetLastError(), path);
        return LineResult::Failed;
    }
    const LineResult result = ReadLineBytes(
        [file](char& c) {
            DWORD got = 0;
            if (!ReadFile(file, &c, 1, &got, nullptr)) {
                return ByteRead::Failed;
            }
            // ReadFile succeeds with zero bytes at the end of a file, which is how the end is told
            // from an error.
            return got == 0 ? ByteRead::End : ByteRead::Got;
        },
        buffer, capacity, length);
    // The last error is fetched before CloseHandle can replace it.
    access = result == LineResult::Failed ? FromError(GetLastError(), path) : Access::Granted;
    CloseHandle(file);
    return result;
}

bool ReadableByOthers(const std::u16string&) {
    return false;
}

void BeginPrivateFiles() {}
void EndPrivateFiles() {}

} // namespace tv::cli
