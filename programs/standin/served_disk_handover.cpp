// A served disk's part in a restart's hand-over (handover.h): its loop
// paused with no request in hand, its record and descriptors described for
// the successor, let go of without an unmount once the successor has it;
// and, in the successor, the disk adopted on its live FUSE device.
#define FUSE_USE_VERSION 314
#include "served_disk.h"
#include "served_disk_state.h"
#include "stuck_work.h"

#include <fuse_lowlevel.h>

#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace tv::standin {

// Returns at once. Each loop thread finishes the request in its hand, then sees the pause event,
// which stays raised until the loop is started again.
void StopTakingRequests(ServedDisk* disk) {
    disk->Loop.AskToPause();
}

// True once no loop thread is running. False means the deadline passed with a request still in
// hand, so the disk is not yet at rest for DescribePaused.
bool AwaitPaused(ServedDisk* disk, std::chrono::steady_clock::time_point deadline) {
    return disk->Loop.AwaitPaused(deadline);
}

bool ServeAgain(ServedDisk* disk) {
    return served::ServeLoop(disk);
}

// Call it only after AwaitPaused has returned true. Both descriptors are lent, not duplicated: the
// disk still owns them until LetGoHanded. The key is copied out in the clear, and that copy is the
// caller's to wipe.
void DescribePaused(ServedDisk* disk, DiskTakeover* record, int* device, int* vaultFd,
                    uint8_t key[32]) {
    std::memset(record, 0, sizeof(*record));
    record->DiskSize = disk->DiskSize;
    record->ModifiedSeconds = int64_t(disk->Attributes.st_mtim.tv_sec);
    record->ModifiedNanoseconds = int64_t(disk->Attributes.st_mtim.tv_nsec);
    record->Uid = uint32_t(disk->Attributes.st_uid);
    record->Gid = uint32_t(disk->Attributes.st_gid);
    {
        std::lock_guard<std::mutex> lock(disk->OpenMutex);
        record->Opens = disk->Opens;
    }
    record->ReadOnly = disk->ReadOnly ? 1 : 0;
    record->Init = disk->Init;
    *device = fuse_session_fd(disk->Session);
    *vaultFd = disk->VaultFd;
    std::memcpy(key, disk->Key.Data, 32);
}

// Also takes down a half-built disk when adoption fails, hence the null checks. The join comes
// first and has no deadline, because a thread still answering uses the cipher, the session and the
// vault descriptor released below.
void LetGoHanded(ServedDisk* disk) {
    disk->Loop.AskToPause();
    disk->Loop.Join();
    if (disk->Cipher.Context != nullptr) {
        CloseDiskCipher(&disk->Cipher);
    }
    UnmapLockedBuffer(&disk->Key);
    if (disk->Session != nullptr) {
        fuse_session_destroy(disk->Session); // closes this process's copy of the device
    }
    CloseInChild(disk->VaultFd, disk->OwnerUid, false); // its close may wait on its file system
    delete disk;
}

// Owns both descriptors from the call on, so they are closed on failure too. The disk comes back
// with its loop not started by this function; ServeAgain does that.
ServedDisk* AdoptServedDisk(int device, int vaultFd, const std::string& filePath,
                            const DiskTakeover& record, const uint8_t key[32], std::string* why) {
    ServedDisk* disk = new (std::nothrow) ServedDisk;
    if (disk == nullptr) {
        close(device);
        CloseInChild(vaultFd, record.Uid, false);
        *why = "out of memory";
        return nullptr;
    }
    disk->FilePath = filePath;
    disk->DiskSize = record.DiskSize;
    disk->ReadOnly = record.ReadOnly != 0;
    disk->VaultFd = vaultFd;
    disk->OwnerUid = record.Uid;
    // The flag belongs to the open file description, so it is read from the descriptor and needs
    // no place in the record.
    disk->Direct = (fcntl(vaultFd, F_GETFL) & O_DIRECT) != 0;
    // Files opened before the hand-over send their releases here, and DiskRelease counts them down
    // from this number.
    disk->Opens = record.Opens;
    disk->Init = record.Init;
    disk->OwnMount = true;
    struct stat& attributes = disk->Attributes;
    attributes.st_ino = FUSE_ROOT_ID;
    attributes.st_mode = S_IFREG | (disk->ReadOnly ? 0400 : 0600);
    attributes.st_nlink = 1;
    attributes.st_uid = record.Uid;
    attributes.st_gid = record.Gid;
    attributes.st_size = off_t(record.DiskSize);
    attributes.st_blksize = 4096;
    // Counted in units of 512 bytes whatever the block size above: a disk of 1 MiB has 2048.
    attributes.st_blocks = blkcnt_t(record.DiskSize / 512);
    attributes.st_mtim.tv_sec = time_t(record.ModifiedSeconds);
    attributes.st_mtim.tv_nsec = long(record.ModifiedNanoseconds);
    attributes.st_atim = attributes.st_ctim = attributes.st_mtim;
    uint8_t init[KeptInitBytes];
    size_t initBytes = 0;
    char handed[32];
    // libfuse takes a mount point of this form as a FUSE device already open, and mounts nothing.
    std::snprintf(handed, sizeof(handed), "/dev/fd/%d", device);
    bool made = false;
    if (!OpenDiskCipher(&disk->Cipher, key) || !served::KeepKey(disk, key)) {
        *why = "no locked memory for the key";
    } else if (!ReplayedInit(record.Init, init, &initBytes)) {
        *why = "the disk's session was handed over without its INIT";
    } else if ((disk->Session = served::NewSession(disk)) == nullptr ||
               fuse_session_mount(disk->Session, handed) != 0) {
        *why = "no FUSE session could be made for the handed device";
    } else {
        // The session learns what the kernel agreed on at the mount; its
        // answer goes nowhere.
        fuse_buf replay{};
        replay.mem = init;
        replay.size = initBytes;
        fuse_session_process_buf(disk->Session, &replay);
        made = !fuse_session_exited(disk->Session);
        if (!made) {
            *why = "the disk's session refused its INIT";
        }
    }
    if (!made) {
        // Once the session holds the device, destroying it closes the descriptor. A second close
        // could hit an unrelated file that had since been given the same number.
        if (disk->Session == nullptr || fuse_session_fd(disk->Session) != device) {
            close(device);
        }
        LetGoHanded(disk);
        return nullptr;
    }
    return disk;
}

} // namespace tv::standin
