// One mounted vault's disk, served through FUSE as a single file of exactly
// DiskSize bytes. The data path reads and writes the vault file directly,
// sector by sector (disk_cipher.h); partial sectors are read, changed and
// written back. Nothing is cached, but a write is answered once it is
// enciphered and reaches the vault file right after (write_back.h); fsync
// waits for it and then reaches the platter.
// A vaultFd opened for direct I/O is served with direct I/O.
#pragma once

#include <cstdint>
#include <string>

namespace tv::standin {

struct ServedDisk;

// Who the served file belongs to: the user who mounted the vault. Only they
// (and root) may open it, mode 0600 (0400 read-only), though every user can
// see it.
struct DiskOwner {
    uint32_t Uid;
    uint32_t Gid;
};

// Takes the open vault file vaultFd (opened for reading and writing, or for
// reading with readOnly), keys the disk in locked memory and mounts filePath
// through FUSE; filePath must be missing or the empty file a killed
// stand-in left. readOnly serves the disk read-only. Null on failure, with
// the reason in *why; nothing is left behind and vaultFd is closed. The
// caller wipes its copy of vaultKey.
ServedDisk* StartServedDisk(int vaultFd, const std::string& filePath, uint64_t diskSize,
                            const uint8_t vaultKey[32], bool readOnly, DiskOwner owner,
                            std::string* why);

// Ends serving. Without force it refuses (false, nothing changed) while any
// process holds the file open or the kernel finds it busy when it is
// unmounted; with force the holders' further requests
// fail. On true every written sector is in the vault file and flushed, the
// key is wiped, the file unmounted and removed, and disk is freed.
bool StopServedDisk(ServedDisk* disk, bool force);

} // namespace tv::standin
