// The served disk's session: its start (the mount point, the FUSE mount, the
// loop that serves it, session_loop.h) and its teardown (the vault closed,
// the unmount). A restart's hand-over of it: served_disk_handover.cpp.
#define FUSE_USE_VERSION 314
#include "served_disk.h"
#include "served_disk_state.h"

#include "base/scope_exit.h"
#include "stale_mounts.h"
#include "stuck_work.h"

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

using served::DiskOperations;

// A file closed just before a dismount is released a moment later (the
// kernel sends the release after close returns): allow for that.
constexpr auto ReleaseGrace = std::chrono::seconds(2);
constexpr unsigned LoopThreads = 16;
// The read path's helpers beside each request's own thread.
constexpr unsigned ReadHelpers = 3;

// Closes the data path: waits for the requests in flight, flushes the vault
// file and wipes the key. Later requests fail with EIO. The fsync and the
// close happen in a child (stuck_work.h): a vault file system that stalls
// then holds only that child and this wait, which a stop's end cuts short,
// never a thread in the kernel that the process's exit would wait for.
void CloseVault(ServedDisk* disk) {
    std::unique_lock<std::shared_mutex> io(disk->Io);
    if (disk->Closed) {
        return;
    }
    disk->Closed = true;
    if (disk->VaultFd >= 0) {
        SyncAndCloseInChild(disk->VaultFd, disk->OwnerUid, -1);
        disk->VaultFd = -1;
    }
    if (disk->Cipher.Context != nullptr) {
        CloseDiskCipher(&disk->Cipher);
    }
    UnmapLockedBuffer(&disk->Key);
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
        disk->Loop.AskToPause(); // the device is gone: nothing is left to serve
        disk->Loop.Join();
        if (!disk->OwnMount) {
            fuse_session_unmount(disk->Session); // closes the device
        }                                        // else the session's destruction closes it
    } else {
        fuse_session_exit(disk->Session);
        fuse_session_unmount(disk->Session); // fusermount3, lazily
        disk->Loop.AskToPause();
        disk->Loop.Join();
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

namespace served {

// Stop signals belong to the stand-in's main thread: the read helpers take
// the mask they are started with (the loop's threads set their own).
bool ServeLoop(ServedDisk* disk) {
    if (!disk->ReadersStarted) {
        sigset_t stops;
        sigset_t before;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &stops, &before);
        disk->Readers.Start(
            std::min(ReadHelpers, std::max(1u, std::thread::hardware_concurrency()) - 1));
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        disk->ReadersStarted = true;
    }
    return disk->Loop.Start(disk->Session, LoopThreads, &disk->Init);
}

fuse_session* NewSession(ServedDisk* disk) {
    char program[] = "tarnvault-standin";
    char dashO[] = "-o";
    // Other users may reach the file, and the kernel lets only its owner
    // (and root) open it, by the owner and mode that getattr gives.
    char writable[] = "fsname=tarnvault,subtype=tarnvault,allow_other,default_permissions";
    char readOnlyOptions[] =
        "fsname=tarnvault,subtype=tarnvault,allow_other,default_permissions,ro";
    char* argv[] = {program, dashO, disk->ReadOnly ? readOnlyOptions : writable, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    return fuse_session_new(&args, &DiskOperations, sizeof(DiskOperations), disk);
}

bool KeepKey(ServedDisk* disk, const uint8_t vaultKey[32]) {
    if (!MapLockedBuffer(32, &disk->Key) || disk->Key.Data == nullptr) {
        return false;
    }
    std::memcpy(disk->Key.Data, vaultKey, 32);
    return true;
}

} // namespace served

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
            CloseInChild(vaultFd, owner.Uid, false);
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
    disk->OwnerUid = owner.Uid;
    disk->Direct = (fcntl(vaultFd, F_GETFL) & O_DIRECT) != 0;
    struct stat vault;
    if (fstat(disk->VaultFd, &vault) != 0) {
        *why = std::string("cannot look at the vault file: ") + std::strerror(errno);
        return nullptr;
    }
    if (!OpenDiskCipher(&disk->Cipher, vaultKey) || !served::KeepKey(disk, vaultKey)) {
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
    disk->Session = served::NewSession(disk);
    if (disk->Session == nullptr || !MountSession(disk, filePath, readOnly)) {
        *why = "the FUSE mount of " + filePath + " failed";
        return nullptr;
    }
    mounted = true;
    if (!served::ServeLoop(disk)) {
        // No thread for the loop (address space or thread limits): this
        // mount fails, the stand-in goes on.
        *why = "no thread can be had to serve the disk";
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
