// The thread's last error and the translation of POSIX errors into it.
#include "layer.h"

#include <cerrno>

namespace {
// Thread-local, so a failure on one thread can't overwrite the code another thread is about to
// read.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError(void) {
    return lastError;
}
void SetLastError(DWORD dwErrCode) {
    lastError = dwErrCode;
}

namespace tv::platform {

// Only translates: the caller stores the result, usually through Fail, and must pass errno before
// another call can change it.
DWORD ErrorFromErrno(int error) {
    switch (error) {
    // ENOENT alone can't tell a missing file from a missing folder, so OpenPath settles that case
    // itself.
    case ENOENT:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a folder for writing fails here with the same error OpenFile gives a folder that
    // opened for reading.
    case EISDIR:
    case ETXTBSY:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
    case EILSEQ:
        return ERROR_INVALID_NAME;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EFAULT:
        return ERROR_NOACCESS;
    case EPIPE:
    case ECONNRESET:
        return ERROR_BROKEN_PIPE;
    // Unlisted values such as EIO end here, and so does 0, so this never returns ERROR_SUCCESS.
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace tv::platform
