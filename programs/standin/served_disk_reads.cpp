// The served disk's read path: whole sectors read from the vault file,
// large reads in pieces on the sector workers, into a buffer aligned for
// direct I/O.
#define FUSE_USE_VERSION 314
#include "served_disk_state.h"

#include <algorithm>
#include <new>

namespace tv::standin::served {
namespace {

// Large reads go in pieces of this many sectors, on up to ReadHelpers
// threads beside the request's own (served_disk.cpp starts them).
constexpr size_t ReadPieceSectors = (128u << 10) / VaultSectorSize;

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

} // namespace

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

bool ReadSectors(ServedDisk& disk, uint8_t* data, uint64_t first, size_t count) {
    ReadJob job{&disk, data, first, count};
    return disk.Readers.Run((count + ReadPieceSectors - 1) / ReadPieceSectors, ReadPiece, &job);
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

} // namespace tv::standin::served
