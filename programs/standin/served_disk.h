// One mounted vault's disk, served through FUSE as a single file of exactly
// DiskSize bytes. The data path reads and writes the vault file directly,
// sector by sector (disk_cipher.h); partial sectors are read, changed and
// written back. Nothing is cached, but a write is answered once it is
// enciphered and reaches the vault file right after (write_back.h); fsync
// waits for it and then reaches the platter.
// A vaultFd opened for direct I/O is served with direct I/O.
#pragma once

#include "kept_init.h"

#include <chrono>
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

// A restart's hand-over of a disk (handover.h): its loop pauses with no
// request in hand, and the successor serves its device on.
//
// What a successor needs besides the disk's descriptors and key.
struct DiskTakeover {
    uint64_t DiskSize;
    int64_t ModifiedSeconds; // the served file's times
    int64_t ModifiedNanoseconds;
    uint32_t Uid;
    uint32_t Gid;
    uint32_t Opens; // the served file's opens the kernel has not released
    uint8_t ReadOnly;
    uint8_t Reserved[3];
    KeptInit Init;
    uint32_t Reserved2;
};
static_assert(sizeof(DiskTakeover) == 176, "a disk's hand-over record is 176 bytes");

// Stops taking requests: each thread leaves once its request in hand is
// answered; what comes meanwhile waits in the kernel.
void StopTakingRequests(ServedDisk* disk);
// Whether the loop has paused by the deadline.
bool AwaitPaused(ServedDisk* disk, std::chrono::steady_clock::time_point deadline);
// Serves a paused disk again (after a hand-over that did not happen, or
// once a successor has adopted it). False when no thread can be had.
bool ServeAgain(ServedDisk* disk);
// A paused disk as a successor takes it: its record, its FUSE device and
// vault file (still the disk's own) and its key.
void DescribePaused(ServedDisk* disk, DiskTakeover* record, int* device, int* vaultFd,
                    uint8_t key[32]);
// Lets go of a disk that a successor serves now (or that was adopted and
// then given back): wipes the key and closes this process's descriptors,
// unmounting nothing; frees disk.
void LetGoHanded(ServedDisk* disk);
// A disk handed over by a predecessor, over its live FUSE device: paused
// until ServeAgain. Takes device and vaultFd (closed on failure); null on
// failure, with the reason in *why. The caller wipes its copy of key.
ServedDisk* AdoptServedDisk(int device, int vaultFd, const std::string& filePath,
                            const DiskTakeover& record, const uint8_t key[32], std::string* why);

} // namespace tv::standin
