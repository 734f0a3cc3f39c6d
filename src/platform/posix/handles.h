// The process's handle table: every file and device handle the layer hands
// out, and the share-mode rules between file handles on the same file.
#pragma once

#include "win32.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tv::platform {

// Access rights that the share modes are about.
enum Rights : uint32_t { RightRead = 1, RightWrite = 2, RightDelete = 4 };
uint32_t RightsFromAccess(DWORD desiredAccess);

struct HandleObject {
    enum Kind { File, Device } kind;
    int fd;
    // Files: identity for the share check, rights and share mode granted.
    dev_t device = 0;
    ino_t inode = 0;
    uint32_t rights = 0;
    DWORD share = 0;
    int markFd = -1; // a second descriptor holding the share marks, when fd can't
    // Serialises the calls on one handle: the file pointer of a file, the
    // request/reply exchange of a device connection.
    std::mutex lock;
    int64_t position = 0;   // files, under lock
    bool broken = false;    // devices, under lock: the stream lost its framing
    std::string socketPath; // devices: where to connect again after a break

    HandleObject(Kind k, int descriptor) : kind(k), fd(descriptor) {}
    ~HandleObject();
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;
};
using HandleRef = std::shared_ptr<HandleObject>;

// Share modes against other processes' handles (share_locks.cpp): tests the
// rights and the denials of a new open of fd against the marks of every other
// open of the file, and on no conflict marks its own. False on a conflict.
// markFd: a descriptor opened to carry the marks, to close with the handle,
// or -1 when fd carries them itself (or nothing could be marked).
bool ClaimShareMarks(int fd, uint32_t rights, DWORD share, int& markFd);

// Takes ownership of fd. For a file, checks the share modes against every
// open handle on the same file first, in this process and in others; on a
// conflict closes fd and fails with ERROR_SHARING_VIOLATION. Returns
// INVALID_HANDLE_VALUE with the last error set.
HANDLE InsertFile(int fd, uint32_t rights, DWORD share);
// Takes ownership of fd, a connection to the socket at socketPath.
HANDLE InsertDevice(int fd, std::string socketPath);

// The object behind a handle, kept alive for the caller even if another
// thread closes the handle meanwhile; null for an unknown handle.
HandleRef LookUp(HANDLE handle);

size_t OpenHandles();

} // namespace tv::platform
