// The served disk's FUSE operations: the table a session is made with, and
// the requests that are neither reads nor writes (the file's attributes, its
// opens and releases).
#define FUSE_USE_VERSION 314
#include "served_disk_state.h"

#include <fcntl.h>

namespace tv::standin::served {
namespace {

// Attributes never change while the disk is served.
constexpr double AttributeSeconds = 86400.0;
constexpr unsigned BackgroundRequests = 64;

void DiskInit(void*, fuse_conn_info* connection) {
    // Large requests: libfuse caps max_write at its buffer (1 MiB) and asks
    // the kernel for as many pages per request.
    connection->max_write = 1u << 20;
    connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    // Direct requests in flight together (the loop device's queue, AIO):
    // without this the kernel sends them one at a time and waits for each.
    connection->want |= connection->capable & FUSE_CAP_ASYNC_DIO;
    // Those requests travel as background requests, of which the kernel
    // keeps 12 in flight by default and then makes the loop device wait:
    // more keep the loop threads busy (depth 32 about 15 % faster). The
    // loop threads still bound what is served at once.
    connection->max_background = BackgroundRequests;
    connection->congestion_threshold = BackgroundRequests * 3 / 4;
}

void DiskLookup(fuse_req_t request, fuse_ino_t, const char*) {
    fuse_reply_err(request, ENOTDIR); // the root is the disk file itself
}

void DiskGetattr(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
    fuse_reply_attr(request, &DiskOf(request)->Attributes, AttributeSeconds);
}

// A disk keeps its size and owner: like a block device, truncation and the
// other attribute changes are accepted and change nothing.
void DiskSetattr(fuse_req_t request, fuse_ino_t, struct stat*, int, fuse_file_info*) {
    fuse_reply_attr(request, &DiskOf(request)->Attributes, AttributeSeconds);
}

void DiskOpen(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    if (disk->Closed) {
        fuse_reply_err(request, EIO);
        return;
    }
    if (disk->ReadOnly && (file->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(request, EROFS);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(disk->OpenMutex);
        ++disk->Opens;
    }
    file->keep_cache = 1; // only this server changes the disk while it is mounted
    // Asynchronous direct I/O turns a short write (one across the end) into
    // EIO. A caller that opens the disk for direct I/O and waits for each
    // call is served on the kernel's synchronous direct path instead, which
    // passes the short count on; its submissions that do not wait (AIO,
    // io_uring) still go out together. The loop device opens the disk
    // without O_DIRECT and so keeps its requests concurrent.
    file->direct_io = (file->flags & O_DIRECT) != 0;
    if (fuse_reply_open(request, file) != 0) {
        std::lock_guard<std::mutex> lock(disk->OpenMutex);
        --disk->Opens;
    }
}

void DiskRelease(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    {
        std::lock_guard<std::mutex> lock(disk->OpenMutex);
        if (disk->Opens > 0) {
            --disk->Opens;
        }
    }
    disk->OpenChanged.notify_all();
    fuse_reply_err(request, 0);
}

} // namespace

// A data request goes on while the disk is open and names a real offset;
// otherwise it is answered here.
bool Admitted(fuse_req_t request, const ServedDisk& disk, off_t offset) {
    if (disk.Closed || offset < 0) {
        fuse_reply_err(request, disk.Closed ? EIO : EINVAL);
        return false;
    }
    return true;
}

extern const fuse_lowlevel_ops DiskOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.init = DiskInit;
    ops.lookup = DiskLookup;
    ops.getattr = DiskGetattr;
    ops.setattr = DiskSetattr;
    ops.open = DiskOpen;
    ops.read = DiskRead;
    ops.write = DiskWrite;
    ops.fallocate = DiskFallocate;
    ops.flush = DiskFlush;
    ops.release = DiskRelease;
    ops.fsync = DiskFsync;
    return ops;
}();

} // namespace tv::standin::served
