// Files: CreateFileW and the synchronous file calls. Each handle keeps its
// own file pointer, as on Windows; reads and writes go through pread/pwrite
// at that pointer.
#include "handles.h"
#include "layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

using tv::platform::Fail;
using tv::platform::HandleObject;
using tv::platform::HandleRef;
using tv::testcontrols::Op;

namespace {

constexpr DWORD AllShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A missing file is ERROR_FILE_NOT_FOUND only when its folder exists.
DWORD MissingFileError(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
}

int OpenFlags(uint32_t rights) {
    int flags = O_CLOEXEC | O_NONBLOCK; // O_NONBLOCK: a FIFO must not hang the open
    if ((rights & tv::platform::RightRead) && (rights & tv::platform::RightWrite)) {
        flags |= O_RDWR;
    } else if (rights & tv::platform::RightWrite) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    return flags;
}

// Opens per disposition; `existed` tells whether the file was there before.
// Returns the descriptor or -1 with the Windows error in `error`.
int OpenPath(const std::string& path, int flags, DWORD disposition, bool& existed, DWORD& error) {
    for (;;) {
        int fd = -1;
        if (disposition != CREATE_NEW) {
            fd = open(path.c_str(), flags);
            if (fd >= 0) {
                existed = true;
                return fd;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != ENOENT || disposition == OPEN_EXISTING ||
                disposition == TRUNCATE_EXISTING) {
                error =
                    errno == ENOENT ? MissingFileError(path) : tv::platform::ErrorFromErrno(errno);
                return -1;
            }
        }
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            existed = false;
            return fd;
        }
        if (errno == EINTR || (errno == EEXIST && disposition != CREATE_NEW)) {
            continue; // created or removed by someone else meanwhile: decide again
        }
        error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : tv::platform::ErrorFromErrno(errno);
        return -1;
    }
}

HANDLE OpenFile(const std::string& path, DWORD desiredAccess, DWORD shareMode, DWORD disposition) {
    if (path.empty()) {
        return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    if (disposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE)) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    uint32_t rights = tv::platform::RightsFromAccess(desiredAccess);
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    int fd = OpenPath(path, OpenFlags(rights), disposition, existed, error);
    if (fd < 0) {
        return Fail(error, INVALID_HANDLE_VALUE);
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE); // folders are not files
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    // The share check comes before any truncation, so a refused open leaves
    // the file as it was.
    HANDLE handle = tv::platform::InsertFile(fd, rights, shareMode);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    bool truncate = disposition == TRUNCATE_EXISTING || (disposition == CREATE_ALWAYS && existed);
    if (truncate && ftruncate(fd, 0) != 0) {
        DWORD truncateError = tv::platform::ErrorFromErrno(errno);
        CloseHandle(handle);
        return Fail(truncateError, INVALID_HANDLE_VALUE);
    }
    bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// A file handle, or null with the last error set.
HandleRef FileObject(HANDLE handle) {
    HandleRef object = tv::platform::LookUp(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->kind != HandleObject::File) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return nullptr;
    }
    return object;
}

// Moves the pointer; with `within32` the new position must fit 32 bits, as
// SetFilePointer without a high part requires.
BOOL Seek(HANDLE handle, int64_t distance, DWORD method, bool within32, int64_t& position) {
    HandleRef object = FileObject(handle);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    int64_t base = 0;
    switch (method) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = object->position;
        break;
    case FILE_END: {
        struct stat st;
        if (fstat(object->fd, &st) != 0) {
            return Fail(tv::platform::ErrorFromErrno(errno), FALSE);
        }
        base = st.st_size;
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, distance, &target)) {
        return Fail(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER, FALSE);
    }
    if (target < 0) {
        return Fail(ERROR_NEGATIVE_SEEK, FALSE);
    }
    if (within32 && target > int64_t(UINT32_MAX)) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    object->position = target;
    position = target;
    return TRUE;
}

} // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    (void)lpSecurityAttributes; // handles are never inherited here anyway
    (void)dwFlagsAndAttributes; // no attribute the layer could honour
    if (tv::platform::NextCall(Op::CreateFileW).fail) {
        return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    if (lpFileName == nullptr || hTemplateFile != nullptr || (dwShareMode & ~AllShareModes) ||
        dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    }
    std::string path;
    if (!tv::platform::Utf16ToUtf8(lpFileName, path)) {
        return Fail(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    }
    static constexpr char DevicePrefix[] = "\\\\.\\";
    if (path.compare(0, sizeof DevicePrefix - 1, DevicePrefix) == 0) {
        return tv::platform::OpenDevice(path.substr(sizeof DevicePrefix - 1));
    }
    return OpenFile(path, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

namespace {

// ReadFile and WriteFile: the armed fault and the checks, then pread or
// pwrite at the handle's own position until all is moved, the end of the
// file is reached (reads) or the call fails. Writes never touch `buffer`.
BOOL Transfer(bool write, HANDLE hFile, void* buffer, DWORD length, LPDWORD transferred,
              LPOVERLAPPED overlapped) {
    if (transferred) {
        *transferred = 0;
    }
    tv::platform::Fault fault = tv::platform::NextCall(write ? Op::WriteFile : Op::ReadFile);
    if (fault.fail) {
        return Fail(write ? ERROR_WRITE_FAULT : ERROR_READ_FAULT, FALSE);
    }
    if (overlapped != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    HandleRef object = FileObject(hFile);
    if (!object) {
        return FALSE;
    }
    if (!(object->rights & (write ? tv::platform::RightWrite : tv::platform::RightRead))) {
        return Fail(ERROR_ACCESS_DENIED, FALSE);
    }
    if (buffer == nullptr && length != 0) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    DWORD wanted = fault.shorten && fault.bytes < length ? fault.bytes : length;
    std::lock_guard<std::mutex> guard(object->lock);
    DWORD done = 0;
    while (done < wanted) {
        uint8_t* at = static_cast<uint8_t*>(buffer) + done;
        ssize_t moved = write ? pwrite(object->fd, at, wanted - done, object->position)
                              : pread(object->fd, at, wanted - done, object->position);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0 || (moved == 0 && write)) {
            if (transferred) {
                *transferred = done;
            }
            return Fail(moved < 0 ? tv::platform::ErrorFromErrno(errno) : ERROR_DISK_FULL, FALSE);
        }
        if (moved == 0) {
            break; // end of file: success with what there was
        }
        done += DWORD(moved);
        object->position += moved;
    }
    if (transferred) {
        *transferred = done;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The armed fault and the checks of a call that changes a file, other than
// a write: null, with the last error set, when the call is to fail.
HandleRef FileToChange(Op op, HANDLE hFile) {
    if (tv::platform::NextCall(op).fail) {
        return Fail(ERROR_WRITE_FAULT, HandleRef{});
    }
    HandleRef object = FileObject(hFile);
    if (object && !(object->rights & tv::platform::RightWrite)) {
        return Fail(ERROR_ACCESS_DENIED, HandleRef{});
    }
    return object;
}

} // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
    return Transfer(false, hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead,
                    lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    return Transfer(true, hFile, const_cast<void*>(lpBuffer), nNumberOfBytesToWrite,
                    lpNumberOfBytesWritten, lpOverlapped);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    if (tv::platform::NextCall(Op::SetFilePointer).fail) {
        return Fail(ERROR_SEEK, INVALID_SET_FILE_POINTER);
    }
    int64_t distance =
        lpDistanceToMoveHigh
            ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove))
            : int64_t(lDistanceToMove);
    int64_t position = 0;
    if (!Seek(hFile, distance, dwMoveMethod, lpDistanceToMoveHigh == nullptr, position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = LONG(uint64_t(position) >> 32);
    }
    // A low part equal to INVALID_SET_FILE_POINTER is told from a failure by
    // the last error.
    SetLastError(ERROR_SUCCESS);
    return DWORD(uint64_t(position));
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    if (tv::platform::NextCall(Op::SetFilePointer).fail) {
        return Fail(ERROR_SEEK, FALSE);
    }
    int64_t position = 0;
    if (!Seek(hFile, liDistanceToMove.QuadPart, dwMoveMethod, false, position)) {
        return FALSE;
    }
    if (lpNewFilePointer) {
        lpNewFilePointer->QuadPart = position;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    HandleRef object = FileToChange(Op::SetEndOfFile, hFile);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(object->lock);
    // Growing leaves a hole that reads as zeros, as an unwritten NTFS range does.
    while (ftruncate(object->fd, object->position) != 0) {
        if (errno != EINTR) {
            return Fail(tv::platform::ErrorFromErrno(errno), FALSE);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    if (tv::platform::NextCall(Op::GetFileSizeEx).fail) {
        return Fail(ERROR_READ_FAULT, FALSE);
    }
    HandleRef object = FileObject(hFile);
    if (!object) {
        return FALSE;
    }
    if (lpFileSize == nullptr) {
        return Fail(ERROR_NOACCESS, FALSE);
    }
    struct stat st;
    if (fstat(object->fd, &st) != 0) {
        return Fail(tv::platform::ErrorFromErrno(errno), FALSE);
    }
    lpFileSize->QuadPart = st.st_size;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    HandleRef object = FileToChange(Op::FlushFileBuffers, hFile);
    if (!object) {
        return FALSE;
    }
    while (fsync(object->fd) != 0) {
        if (errno != EINTR) {
            return Fail(tv::platform::ErrorFromErrno(errno), FALSE);
        }
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// What kind of object a handle reaches: a file (or block device) is a disk
// file; the driver's connections are devices of no kind Windows names.
DWORD GetFileType(HANDLE hFile) {
    HandleRef object = tv::platform::LookUp(hFile);
    if (!object) {
        return Fail(ERROR_INVALID_HANDLE, DWORD(FILE_TYPE_UNKNOWN));
    }
    SetLastError(ERROR_SUCCESS);
    if (object->kind != HandleObject::File) {
        return FILE_TYPE_UNKNOWN;
    }
    struct stat st;
    if (fstat(object->fd, &st) != 0) {
        return Fail(tv::platform::ErrorFromErrno(errno), DWORD(FILE_TYPE_UNKNOWN));
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        return FILE_TYPE_DISK;
    }
    if (S_ISCHR(st.st_mode)) {
        return FILE_TYPE_CHAR;
    }
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_UNKNOWN;
}
