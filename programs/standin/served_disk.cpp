#define FUSE_USE_VERSION 314
#include "served_disk.h"

#include "base/scope_exit.h"
#include "disk_cipher.h"
#include "sector_workers.h"
#include "stale_mounts.h"
#include "write_back.h"

#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::standin {
namespace {

// A file closed just before a dismount is released a moment later (the
// kernel sends the release after close returns): allow for that.
constexpr auto ReleaseGrace = std::chrono::seconds(2);
// Attributes never change while the disk is served.
constexpr double AttributeSeconds = 86400.0;
constexpr unsigned LoopThreads = 16;
constexpr unsigned BackgroundRequests = 64;
// Writes of at least this many sectors start their writeback at once.
constexpr size_t StreamingSectors = (256u << 10) / VaultSectorSize;
// Large reads go in pieces of this many sectors, on up to ReadHelpers
// threads beside the request's own.
constexpr size_t ReadPieceSectors = (128u << 10) / VaultSectorSize;
constexpr unsigned ReadHelpers = 3;

} // namespace

struct ServedDisk {
    std::string FilePath;
    uint64_t DiskSize = 0;
    bool ReadOnly = false;
    int VaultFd = -1;
    bool Direct = false; // VaultFd does direct I/O: nothing of it is in the page cache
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
    std::thread Loop;
};

namespace {

ServedDisk* DiskOf(fuse_req_t request) {
    return static_cast<ServedDisk*>(fuse_req_userdata(request));
}

// Each loop thread keeps one buffer for the sectors of its requests,
// aligned for direct I/O; it only grows. Null when no memory can be had.
uint8_t* SectorBuffer(size_t bytes) {
    constexpr std::align_val_t PageAlign{4096};
    struct Buffer {
        uint8_t* Data = nullptr;
        size_t Size = 0;
        ~Buffer() { ::operator delete(Data, PageAlign); }
    };
    thread_local Buffer buffer;
    if (buffer.Size < bytes) {
        ::operator delete(buffer.Data, PageAlign);
        buffer.Size = 0;
        buffer.Data = static_cast<uint8_t*>(::operator new(bytes, PageAlign, std::nothrow));
        if (buffer.Data != nullptr) {
            buffer.Size = bytes;
        }
    }
    return buffer.Data;
}

// Moves whole sectors between the buffer and the vault file with pread or
// pwrite; running short (the vault file ends early) is an error.
template <class Transfer>
bool TransferSectors(Transfer transfer, int fd, uint8_t* data, uint64_t first, size_t count) {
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

struct ReadJob {
    const ServedDisk* Disk;
    uint8_t* Data;
    uint64_t First;
    size_t Count;
};

bool ReadPiece(void* context, size_t piece) {
    const ReadJob& job = *static_cast<const ReadJob*>(context);
    const size_t skipped = piece * ReadPieceSectors;
    const size_t count = std::min(ReadPieceSectors, job.Count - skipped);
    uint8_t* const data = job.Data + skipped * VaultSectorSize;
    if (!TransferSectors(pread, job.Disk->VaultFd, data, job.First + skipped, count)) {
        return false;
    }
    DecipherSectors(job.Disk->Cipher, data, job.First + skipped, count);
    return true;
}

// A read that fails is an error for the caller, never zeros.
bool ReadSectors(ServedDisk& disk, uint8_t* data, uint64_t first, size_t count) {
    ReadJob job{&disk, data, first, count};
    return disk.Readers.Run((count + ReadPieceSectors - 1) / ReadPieceSectors, ReadPiece, &job);
}

bool WriteSectors(const ServedDisk& disk, const uint8_t* data, uint64_t first, size_t count) {
    auto write = [](int fd, uint8_t* from, size_t n, off_t at) { return pwrite(fd, from, n, at); };
    return TransferSectors(write, disk.VaultFd, const_cast<uint8_t*>(data), first, count);
}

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

void DiskFlush(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(request, 0); // a close promises no more than the writes did; fsync does
}

void DiskFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    const bool written = disk->Answered.Drain();
    fuse_reply_err(request, !written || disk->Closed || fdatasync(disk->VaultFd) != 0 ? EIO : 0);
}

// A data request goes on while the disk is open and names a real offset;
// otherwise it is answered here.
bool Admitted(fuse_req_t request, const ServedDisk& disk, off_t offset) {
    if (disk.Closed || offset < 0) {
        fuse_reply_err(request, disk.Closed ? EIO : EINVAL);
        return false;
    }
    return true;
}

void DiskRead(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    if (!Admitted(request, *disk, offset)) {
        return;
    }
    const uint64_t start = uint64_t(offset);
    if (start >= disk->DiskSize || size == 0) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    const uint64_t length = std::min<uint64_t>(size, disk->DiskSize - start);
    const uint64_t first = start / VaultSectorSize;
    const size_t count = size_t((start + length - 1) / VaultSectorSize - first + 1);
    uint8_t* const buffer = SectorBuffer(count * VaultSectorSize);
    disk->Writes.AwaitFree(first, first + count); // a write answered there is written first
    if (buffer == nullptr || !ReadSectors(*disk, buffer, first, count)) {
        fuse_reply_err(request, EIO);
        return;
    }
    fuse_reply_buf(request, reinterpret_cast<const char*>(buffer + start % VaultSectorSize),
                   size_t(length));
}

// The sectors [First, First + Count) that a piece of a write covers.
struct WritePiece {
    uint64_t First;
    size_t Count;
};

// At most this much of a write goes at once, so that a request's cost in
// memory is bounded.
constexpr uint64_t PieceBytes = 1u << 20;

// The most of a write at start that one piece takes: its buffer holds
// PieceBytes, of which a partial first sector takes its whole length.
uint64_t PieceLimit(uint64_t start) {
    return PieceBytes - start % VaultSectorSize;
}

WritePiece PieceAt(uint64_t start, uint64_t end) {
    const uint64_t first = start / VaultSectorSize;
    return {first, size_t((end - 1) / VaultSectorSize - first + 1)};
}

// Fills buffer with the piece's sectors as they are to be written, enciphered:
// bytes [start, end) from data (zeros when data is null), the rest of a
// partial sector at either end read from the vault file. The caller holds
// the sectors.
bool PreparePiece(ServedDisk* disk, uint8_t* buffer, const char* data, uint64_t start, uint64_t end,
                  WritePiece piece) {
    const uint64_t last = piece.First + piece.Count - 1;
    const bool headPartial =
        start % VaultSectorSize != 0 || end < (piece.First + 1) * VaultSectorSize;
    const bool tailPartial = last != piece.First && end % VaultSectorSize != 0;
    if ((headPartial && !ReadSectors(*disk, buffer, piece.First, 1)) ||
        (tailPartial &&
         !ReadSectors(*disk, buffer + (piece.Count - 1) * VaultSectorSize, last, 1))) {
        return false;
    }
    uint8_t* const changed = buffer + start % VaultSectorSize;
    if (data != nullptr) {
        std::memcpy(changed, data, size_t(end - start));
    } else {
        std::memset(changed, 0, size_t(end - start));
    }
    EncipherSectors(disk->Cipher, buffer, piece.First, piece.Count);
    return true;
}

// Writes the prepared piece into the vault file.
bool StorePiece(ServedDisk* disk, const uint8_t* buffer, WritePiece piece) {
    if (!WriteSectors(*disk, buffer, piece.First, piece.Count)) {
        return false;
    }
    if (piece.Count >= StreamingSectors && !disk->Direct) {
        // Large writes come in streams: start writing them out now, so
        // that the fsync that closes a stream finds little left to do.
        sync_file_range(disk->VaultFd, off_t(VaultDataOffset + piece.First * VaultSectorSize),
                        off_t(piece.Count * VaultSectorSize), SYNC_FILE_RANGE_WRITE);
    }
    return true;
}

// Writes length bytes at start, which lie inside the disk, and returns once
// they are in the vault file; data null writes zeros. Partial sectors at
// either end are read, changed and written back; a long run goes in pieces.
bool WriteRange(ServedDisk* disk, const char* data, uint64_t start, uint64_t length) {
    while (length > 0) {
        const uint64_t end = start + std::min<uint64_t>(length, PieceLimit(start));
        const WritePiece piece = PieceAt(start, end);
        uint8_t* const buffer = SectorBuffer(piece.Count * VaultSectorSize);
        if (buffer == nullptr) {
            return false;
        }
        disk->Writes.Lock(piece.First, piece.First + piece.Count);
        const bool ok =
            PreparePiece(disk, buffer, data, start, end, piece) && StorePiece(disk, buffer, piece);
        disk->Writes.Unlock(piece.First, piece.First + piece.Count);
        if (!ok) {
            return false;
        }
        if (data != nullptr) {
            data += end - start;
        }
        length -= end - start;
        start = end;
    }
    return true;
}

// A write of one piece is answered once it is enciphered into the thread's
// buffer, and written into the vault file after its answer: the kernel sends
// the next request sooner, and a flush finds the work done or under way.
// Its sectors stay held until they are written. A failure then can only be
// told to the flushes, which fail from then on, as a disk's write cache
// tells them.
void AnswerThenWrite(fuse_req_t request, ServedDisk* disk, const char* data, uint64_t start,
                     uint64_t length) {
    const uint64_t end = start + length;
    const WritePiece piece = PieceAt(start, end);
    uint8_t* const buffer = SectorBuffer(piece.Count * VaultSectorSize);
    if (buffer == nullptr) {
        fuse_reply_err(request, EIO);
        return;
    }
    disk->Answered.Begin();
    disk->Writes.Lock(piece.First, piece.First + piece.Count);
    if (!PreparePiece(disk, buffer, data, start, end, piece)) {
        disk->Writes.Unlock(piece.First, piece.First + piece.Count);
        disk->Answered.End(true); // nothing was answered
        fuse_reply_err(request, EIO);
        return;
    }
    fuse_reply_write(request, size_t(length));
    errno = 0;
    const int stored = StorePiece(disk, buffer, piece) ? 0 : (errno != 0 ? errno : EIO);
    disk->Writes.Unlock(piece.First, piece.First + piece.Count);
    if (disk->Answered.End(stored == 0)) {
        std::fprintf(stderr,
                     "tarnvault-standin: a write to the vault file under %s failed (%s): "
                     "every later flush of the disk fails\n",
                     disk->FilePath.c_str(), std::strerror(stored));
    }
}

void DiskWrite(fuse_req_t request, fuse_ino_t, const char* data, size_t size, off_t offset,
               fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    if (!Admitted(request, *disk, offset)) {
        return;
    }
    const uint64_t start = uint64_t(offset);
    if (disk->ReadOnly) {
        fuse_reply_err(request, EROFS);
        return;
    }
    if (size == 0) {
        fuse_reply_write(request, 0);
        return;
    }
    if (start >= disk->DiskSize) {
        fuse_reply_err(request, ENOSPC); // as a block device answers past its end
        return;
    }
    const uint64_t length = std::min<uint64_t>(size, disk->DiskSize - start);
    if (length <= PieceLimit(start)) {
        AnswerThenWrite(request, disk, data, start, length);
    } else if (WriteRange(disk, data, start, length)) {
        fuse_reply_write(request, size_t(length));
    } else {
        fuse_reply_err(request, EIO);
    }
}

// As a block device answers: zeroing a range and punching a hole that keeps
// the size both leave zeros, written as enciphered zero sectors (the vault
// file keeps no holes, so its size and its noise stay); plain allocation
// inside the disk has nothing to do; a disk never grows.
void DiskFallocate(fuse_req_t request, fuse_ino_t, int mode, off_t offset, off_t length,
                   fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    if (!Admitted(request, *disk, offset)) {
        return;
    }
    const int keepSize = mode & FALLOC_FL_KEEP_SIZE;
    const int kind = mode & ~FALLOC_FL_KEEP_SIZE;
    const bool zeros = kind == FALLOC_FL_ZERO_RANGE || (kind == FALLOC_FL_PUNCH_HOLE && keepSize);
    if (!zeros && kind != 0) {
        fuse_reply_err(request, EOPNOTSUPP);
        return;
    }
    if (length <= 0) {
        fuse_reply_err(request, EINVAL);
        return;
    }
    if (disk->ReadOnly) {
        fuse_reply_err(request, EROFS);
        return;
    }
    const uint64_t start = uint64_t(offset);
    const uint64_t asked = uint64_t(length);
    if (asked > disk->DiskSize || start > disk->DiskSize - asked) {
        if (!keepSize) {
            fuse_reply_err(request, ENOSPC);
            return;
        }
    }
    const uint64_t end =
        std::min<uint64_t>(disk->DiskSize, start + std::min(asked, disk->DiskSize));
    if (zeros && start < end && !WriteRange(disk, nullptr, start, end - start)) {
        fuse_reply_err(request, EIO);
        return;
    }
    fuse_reply_err(request, 0);
}

const fuse_lowlevel_ops DiskOperations = [] {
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

void ServeLoop(ServedDisk* disk) {
    // Stop signals belong to the stand-in's main thread; the loop's own
    // threads and the read helpers inherit this mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    disk->Readers.Start(
        std::min(ReadHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1));
    fuse_loop_config* config = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(config, LoopThreads);
    fuse_session_loop_mt(disk->Session, config);
    fuse_loop_cfg_destroy(config);
}

// Closes the data path: waits for the requests in flight, flushes the vault
// file and wipes the key. Later requests fail with EIO.
void CloseVault(ServedDisk* disk) {
    std::unique_lock<std::shared_mutex> io(disk->Io);
    if (disk->Closed) {
        return;
    }
    disk->Closed = true;
    if (disk->VaultFd >= 0) {
        fsync(disk->VaultFd);
        close(disk->VaultFd);
        disk->VaultFd = -1;
    }
    if (disk->Cipher.Context != nullptr) {
        CloseDiskCipher(&disk->Cipher);
    }
}

// Takes the FUSE mount away. Without force it only unmounts a file that
// nobody holds (false when the kernel finds it busy, and nothing changed);
// with force a busy mount is aborted (its holders' requests fail) and
// detached.
bool Unmount(ServedDisk* disk, bool force) {
    if (geteuid() == 0) {
        if (umount2(disk->FilePath.c_str(), 0) != 0) {
            if (!force) {
                return false;
            }
            umount2(disk->FilePath.c_str(), MNT_FORCE);
            umount2(disk->FilePath.c_str(), MNT_DETACH);
        }
        if (disk->Loop.joinable()) {
            disk->Loop.join();
        }
        if (!disk->OwnMount) {
            fuse_session_unmount(disk->Session); // closes the device
        }                                        // else the session's destruction closes it
    } else {
        fuse_session_exit(disk->Session);
        fuse_session_unmount(disk->Session); // fusermount3, lazily
        if (disk->Loop.joinable()) {
            disk->Loop.join();
        }
    }
    fuse_session_destroy(disk->Session);
    disk->Session = nullptr;
    return true;
}

void DestroyDisk(ServedDisk* disk) {
    CloseVault(disk);
    delete disk;
}

std::string Reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// The node that FUSE mounts over: one this stand-in makes. As root it is a
// socket node, which no one can open (ENXIO), so that an open of the drive
// file in the moment between a dismount's unmount and the node's removal
// fails, where a plain file would take a root writer's data and lose it.
// Otherwise (libfuse mounts it, which needs the types to match) an empty
// file. A stale FUSE mount left by a stand-in that was killed answers
// ENOTCONN and is detached first; what is left is the node made then (an
// empty file from a stand-in before the socket nodes is replaced). Anything
// else in its place (a file someone wrote while no disk was served there, a
// folder, a link) is not covered, since the dismount would delete it.
bool MakeMountPoint(const std::string& path, std::string* why) {
    linuxmount::ClearStaleDrive(path);
    const bool asRoot = geteuid() == 0;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        const bool ours = st.st_nlink == 1 && st.st_uid == geteuid() &&
                          ((S_ISREG(st.st_mode) && st.st_size == 0) || S_ISSOCK(st.st_mode));
        if (!ours) {
            *why = path + " is there and was not made by the stand-in: move it away first";
            return false;
        }
        if (S_ISSOCK(st.st_mode) == asRoot) {
            return true;
        }
        if (unlink(path.c_str()) != 0) {
            *why = Reason("cannot replace the drive file", path, errno);
            return false;
        }
    } else if (errno != ENOENT) {
        *why = Reason("cannot look at the drive file", path, errno);
        return false;
    }
    if (asRoot) {
        if (mknod(path.c_str(), S_IFSOCK | 0600, 0) != 0) {
            *why = Reason("cannot make the drive file", path, errno);
            return false;
        }
        return true;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = Reason("cannot make the drive file", path, errno);
        return false;
    }
    close(fd);
    return true;
}

// Mounts the session over the node. As root the stand-in mounts it itself,
// with a regular file as the FUSE root over the socket node (libfuse would
// give the root the node's type), and hands libfuse the device.
bool MountSession(ServedDisk* disk, const std::string& path, bool readOnly) {
    if (geteuid() != 0) {
        return fuse_session_mount(disk->Session, path.c_str()) == 0;
    }
    const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        return false;
    }
    char options[160];
    std::snprintf(options, sizeof(options),
                  "fd=%d,rootmode=%o,user_id=0,group_id=0,default_permissions,allow_other", device,
                  unsigned(S_IFREG));
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    if (mount("tarnvault", path.c_str(), "fuse.tarnvault", flags, options) != 0) {
        close(device);
        return false;
    }
    char handed[32];
    std::snprintf(handed, sizeof(handed), "/dev/fd/%d", device);
    if (fuse_session_mount(disk->Session, handed) != 0) {
        umount2(path.c_str(), MNT_DETACH);
        close(device);
        return false;
    }
    disk->OwnMount = true;
    return true;
}

} // namespace

ServedDisk* StartServedDisk(int vaultFd, const std::string& filePath, uint64_t diskSize,
                            const uint8_t vaultKey[32], bool readOnly, DiskOwner owner,
                            std::string* why) {
    // Every failure undoes what the start-up has done so far, in reverse;
    // the vault file is closed on each of them (the disk owns it once made).
    ServedDisk* disk = nullptr;
    bool pointMade = false;
    bool mounted = false;
    bool serving = false;
    ScopeExit undo([&] {
        if (serving) {
            return;
        }
        if (disk == nullptr) {
            close(vaultFd);
            return;
        }
        if (disk->Session != nullptr) {
            if (mounted && disk->OwnMount) {
                umount2(filePath.c_str(), MNT_DETACH); // the session closes the device
            } else if (mounted) {
                fuse_session_unmount(disk->Session);
            }
            fuse_session_destroy(disk->Session);
        }
        if (pointMade) {
            unlink(filePath.c_str());
        }
        DestroyDisk(disk);
    });

    struct stat device;
    if (stat("/dev/fuse", &device) != 0 || !S_ISCHR(device.st_mode)) {
        *why = "FUSE is absent: /dev/fuse is no character device";
        return nullptr;
    }
    disk = new (std::nothrow) ServedDisk;
    if (disk == nullptr) {
        *why = "out of memory";
        return nullptr;
    }
    disk->FilePath = filePath;
    disk->DiskSize = diskSize;
    disk->ReadOnly = readOnly;
    disk->VaultFd = vaultFd;
    disk->Direct = (fcntl(vaultFd, F_GETFL) & O_DIRECT) != 0;
    struct stat vault;
    if (fstat(disk->VaultFd, &vault) != 0) {
        *why = std::string("cannot look at the vault file: ") + std::strerror(errno);
        return nullptr;
    }
    if (!OpenDiskCipher(&disk->Cipher, vaultKey)) {
        *why = "no locked memory for the key";
        return nullptr;
    }
    struct stat& attributes = disk->Attributes;
    attributes.st_ino = FUSE_ROOT_ID;
    attributes.st_mode = S_IFREG | (readOnly ? 0400 : 0600);
    attributes.st_nlink = 1;
    attributes.st_uid = owner.Uid;
    attributes.st_gid = owner.Gid;
    attributes.st_size = off_t(diskSize);
    attributes.st_blksize = 4096;
    attributes.st_blocks = blkcnt_t(diskSize / 512);
    attributes.st_atim = attributes.st_mtim = attributes.st_ctim = vault.st_mtim;

    if (!MakeMountPoint(filePath, why)) {
        return nullptr;
    }
    pointMade = true;
    char program[] = "tarnvault-standin";
    char dashO[] = "-o";
    // Other users may reach the file, and the kernel lets only its owner
    // (and root) open it, by the owner and mode that getattr gives.
    char writable[] = "fsname=tarnvault,subtype=tarnvault,allow_other,default_permissions";
    char readOnlyOptions[] =
        "fsname=tarnvault,subtype=tarnvault,allow_other,default_permissions,ro";
    char* argv[] = {program, dashO, readOnly ? readOnlyOptions : writable, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    disk->Session = fuse_session_new(&args, &DiskOperations, sizeof(DiskOperations), disk);
    if (disk->Session == nullptr || !MountSession(disk, filePath, readOnly)) {
        *why = "the FUSE mount of " + filePath + " failed";
        return nullptr;
    }
    mounted = true;
    try {
        disk->Loop = std::thread(ServeLoop, disk);
    } catch (const std::system_error& error) {
        // No thread for the loop (address space or thread limits): this
        // mount fails, the stand-in goes on.
        *why = std::string("no thread can be had to serve the disk: ") + error.what();
        return nullptr;
    }
    serving = true;
    return disk;
}

bool StopServedDisk(ServedDisk* disk, bool force) {
    if (!force) {
        // A plain dismount never escalates: a file reopened after the wait
        // keeps the mount busy, and busy means refused.
        std::unique_lock<std::mutex> lock(disk->OpenMutex);
        if (!disk->OpenChanged.wait_for(lock, ReleaseGrace, [disk] { return disk->Opens == 0; })) {
            return false;
        }
        lock.unlock();
        if (!Unmount(disk, false)) {
            return false;
        }
        CloseVault(disk); // nobody held the file, so nothing is left to write back
    } else {
        // The file systems mounted from the disk go first, while it still
        // takes their last writes. The stand-in itself never opens, fsyncs
        // or syncs its own drive file: its loop may be stuck on a vault file
        // system that stalls, and such a wait could never end. A holder's
        // shared mapping that was never synced is lost with the force.
        linuxmount::UnmountFileSystemsFrom(disk->FilePath);
        CloseVault(disk);
        Unmount(disk, true);
    }
    unlink(disk->FilePath.c_str());
    DestroyDisk(disk);
    return true;
}

} // namespace tv::standin
