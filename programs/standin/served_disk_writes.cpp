// The served disk's write path: writes enciphered in pieces under the held
// sectors, one piece answered before it reaches the vault file, zeroed
// ranges, and the flushes that wait for what was answered.
#define FUSE_USE_VERSION 314
#include "served_disk_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>

namespace tv::standin::served {
namespace {

// Writes of at least this many sectors start their writeback at once.
constexpr size_t StreamingSectors = (256u << 10) / VaultSectorSize;

bool WriteSectors(const ServedDisk& disk, const uint8_t* data, uint64_t first, size_t count) {
    auto write = [](int fd, uint8_t* from, size_t n, off_t at) { return pwrite(fd, from, n, at); };
    return TransferSectors(write, disk.VaultFd, const_cast<uint8_t*>(data), first, count);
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

} // namespace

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

void DiskFlush(fuse_req_t request, fuse_ino_t, fuse_file_info*) {
    fuse_reply_err(request, 0); // a close promises no more than the writes did; fsync does
}

void DiskFsync(fuse_req_t request, fuse_ino_t, int, fuse_file_info*) {
    ServedDisk* disk = DiskOf(request);
    std::shared_lock<std::shared_mutex> io(disk->Io);
    const bool written = disk->Answered.Drain();
    fuse_reply_err(request, !written || disk->Closed || fdatasync(disk->VaultFd) != 0 ? EIO : 0);
}

} // namespace tv::standin::served
