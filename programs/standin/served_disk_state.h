// What one served disk keeps, and what its concerns share: the FUSE
// operations (served_disk_operations.cpp), the read path
// (served_disk_reads.cpp), the write path (served_disk_writes.cpp) and the
// session's start and teardown (served_disk.cpp).
#pragma once

#include "disk_cipher.h"
#include "kept_init.h"
#include "locked_buffer.h"
#include "sector_workers.h"
#include "session_loop.h"
#include "write_back.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tv::standin {

struct ServedDisk {
    std::string FilePath;
    uint64_t DiskSize = 0;
    bool ReadOnly = false;
    int VaultFd = -1;
    uint32_t OwnerUid = 0; // whose vault: its closes are counted for them (stuck_work.h)
    bool Direct = false;   // VaultFd does direct I/O: nothing of it is in the page cache
    DiskCipher Cipher{};
    struct stat Attributes {};

    // Data requests hold it shared; closing the vault holds it alone.
    std::shared_mutex Io;
    bool Closed = false;

    std::mutex OpenMutex;
    std::condition_variable OpenChanged;
    uint32_t Opens = 0;

    SectorLocks Writes;
    AnsweredWrites Answered;
    SectorWorkers Readers;
    fuse_session* Session = nullptr;
    bool OwnMount = false; // mounted by the stand-in itself (root), not by libfuse
    bool ReadersStarted = false;
    KeptInit Init{};    // the kernel's INIT, for a successor (served_disk_handover.cpp)
    LockedBuffer Key{}; // the vault key, for a successor; wiped with the cipher
    SessionLoop Loop;
};

// The served disk's own functions, each defined by the file of its concern.
namespace served {

inline ServedDisk* DiskOf(fuse_req_t request) {
    return static_cast<ServedDisk*>(fuse_req_userdata(request));
}

// Moves whole sectors between the buffer and the vault file with pread or
// pwrite; running short (the vault file ends early) is an error.
template <class Transfer>
inline bool TransferSectors(Transfer transfer, int fd, uint8_t* data, uint64_t first,
                            size_t count) {
    size_t done = 0;
    const size_t bytes = count * VaultSectorSize;
    while (done < bytes) {
        const ssize_t moved = transfer(fd, data + done, bytes - done,
                                       off_t(VaultDataOffset + first * VaultSectorSize + done));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        done += size_t(moved);
    }
    return true;
}

// Each loop thread keeps one buffer for the sectors of its requests,
// aligned for direct I/O; it only grows. Null when no memory can be had.
uint8_t* SectorBuffer(size_t bytes);
// A read that fails is an error for the caller, never zeros.
bool ReadSectors(ServedDisk& disk, uint8_t* data, uint64_t first, size_t count);

// A data request goes on while the disk is open and names a real offset;
// otherwise it is answered here.
bool Admitted(fuse_req_t request, const ServedDisk& disk, off_t offset);

// The data requests: the read path, and the write path with its flushes.
void DiskRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info*);
void DiskWrite(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset,
               fuse_file_info*);
void DiskFallocate(fuse_req_t request, fuse_ino_t, int mode, off_t offset, off_t length,
                   fuse_file_info*);
void DiskFlush(fuse_req_t request, fuse_ino_t, fuse_file_info*);
void DiskFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*);

// The table of FUSE operations a session is made with.
extern const fuse_lowlevel_ops DiskOperations;

// The session's life (served_disk.cpp): a new session for the disk, as
// every start and every hand-over makes it; its loop started or started
// again after a pause (false when no thread can be had); its key kept for a
// successor.
fuse_session* NewSession(ServedDisk* disk);
bool ServeLoop(ServedDisk* disk);
bool KeepKey(ServedDisk* disk, const uint8_t vaultKey[32]);

} // namespace served
} // namespace tv::standin
