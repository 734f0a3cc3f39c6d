#include "vault_serving.h"

#include "served_disk.h"
#include "stack_wipe.h"
#include "vault_keys.h"
#include "vault_reading.h"
#include "stuck_work.h"

#include "base/scope_exit.h"
#include "base/wipe.h"
#include "platform/platform.h"
#include "base/utf8.h"
#include "vault/cipher.h"
#include "format/key_block.h"
#include "format/vault_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tv::standin {
namespace {

static_assert(UnlockedHeaderBytes == VaultHeaderSize, "the table keeps a whole header");

struct Served {
    ServedDisk* Disk;
    HANDLE ShareHold; // the library's share marks: read and write, sharing read only
};

// Set once before the first connection; read only afterwards.
std::string DrivesFolder;
std::mutex* StateLock = nullptr;
// A letter's entry is touched only while its slot is busy or under the lock.
Served Disks[DriveCount];

// The request's path as UTF-8, for messages only (the file is the
// descriptor that came with the request); a path that is no valid text is
// shown as such.
std::string ShownPath(const MountRequest& request) {
    const uint32_t length = request.PathLength <= MaxPathBytes ? request.PathLength : 0;
    std::u16string wide(length / 2, u'\0');
    std::memcpy(wide.data(), TextBytes(request.Path), wide.size() * 2);
    std::string path;
    if (wide.find(u'\0') != std::u16string::npos || !Utf16ToUtf8(wide, path)) {
        return "(a path that is no valid text)";
    }
    return path;
}

// The open file through the process's own descriptor link, for the library
// call that takes a path: the same file, whatever became of its name.
std::u16string SelfPath(int fd) {
    const std::string text = "/proc/self/fd/" + std::to_string(fd);
    return std::u16string(text.begin(), text.end());
}

void SayRefused(const Caller& caller, const MountRequest& request, const std::string& why) {
    std::fprintf(stderr, "tarnvault-standin: refused the mount of %s on %c for uid %u: %s\n",
                 ShownPath(request).c_str(), char('A' + request.DriveIndex), caller.Uid,
                 why.c_str());
}

VaultCheck CheckVault(const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    // The unlocked header stays in locked memory from the unlock to its wipe:
    // the table keeps the record on this thread's stack, so its pages are
    // locked here (they stay locked for the thread's life).
    if (mlock(opened, sizeof(*opened)) != 0) {
        SayRefused(caller, request, "no locked memory for its key");
        return VaultCheck::Failed;
    }
    const bool readOnly = (request.Options & MountReadOnly) != 0;
    const std::string crowded = "uid " + std::to_string(caller.Uid) + " has " +
                                std::to_string(StuckPerUser) +
                                " requests stuck on files that do not answer";
    if (caller.File == FileNotTaken) {
        SayRefused(caller, request, crowded);
        return VaultCheck::TimedOut;
    }
    if (caller.File < 0) {
        SayRefused(caller, request, "no file came with the request (the caller cannot open it)");
        return VaultCheck::NotVault;
    }
    VaultFile file;
    switch (ReadVaultFile(caller.File, caller.Uid, !readOnly, &file)) {
    case VaultRead::Read:
        break;
    case VaultRead::NoAccess:
        SayRefused(caller, request,
                   readOnly ? "the caller's file is not open for reading"
                            : "the caller's file is not open for reading and writing");
        return VaultCheck::NotVault;
    case VaultRead::NotRead:
        SayRefused(caller, request,
                   std::string("it is no regular file or cannot be read: ") +
                       std::strerror(file.Error));
        return VaultCheck::NotVault;
    case VaultRead::TimedOut:
        SayRefused(caller, request,
                   "the vault file did not answer within " + std::to_string(VaultReadSeconds) +
                       " s (a stalled file system?)");
        return VaultCheck::TimedOut;
    case VaultRead::Crowded:
        SayRefused(caller, request, crowded);
        return VaultCheck::TimedOut;
    default:
        SayRefused(caller, request, std::string("cannot check it: ") + std::strerror(file.Error));
        return VaultCheck::Failed;
    }
    // From here the child waits for the word: the file is kept only for a
    // vault the password opens.
    ScopeExit letGo([&file] { LetGoVaultFile(&file); });
    opened->Identity =
        VaultIdentity{uint64_t(file.Attributes.st_dev), uint64_t(file.Attributes.st_ino)};
    std::memcpy(opened->Header, file.Header, VaultHeaderSize);
    const auto* header = reinterpret_cast<const VaultHeader*>(opened->Header);
    if (!IsVaultHeader(*header, uint64_t(file.Attributes.st_size))) {
        SayRefused(caller, request, "it is no vault");
        return VaultCheck::NotVault;
    }
    static_assert(sizeof(header->VaultId) + sizeof(header->Salt) == VaultTwinBytes,
                  "a twin is the vault id and the salt");
    std::memcpy(opened->Twin.Bytes, header->VaultId, sizeof(header->VaultId));
    std::memcpy(opened->Twin.Bytes + sizeof(header->VaultId), header->Salt, sizeof(header->Salt));

    VaultCipherContext* passwordContext = AllocCipherContext();
    if (passwordContext == nullptr) {
        return VaultCheck::Failed;
    }
    const uint32_t unlocked = OpenKeyBlock(opened->Header, TextBytes(request.Password),
                                           request.PasswordLength, passwordContext);
    FreeCipherContext(passwordContext);
    WipeStackBelowDeeply(); // the password key's schedule passed through the frames below
    switch (unlocked) {
    case UnlockOk:
        KeepVaultFile(&file);
        if (file.Fd < 0) {
            return VaultCheck::Failed;
        }
        opened->File = file.Fd;
        opened->FileOwner = caller.Uid;
        PreferDirectIo(file);
        return VaultCheck::Opens;
    case UnlockWrongPassword:
    case UnlockSizeMismatch:
        return VaultCheck::WrongPassword;
    default:
        return VaultCheck::Failed;
    }
}

// What the check kept and no attach took: closed in a child, since a close
// sends a flush that a stalled file system never answers.
void Discard(void*, OpenedVault* opened) {
    CloseInChild(opened->File, opened->FileOwner, false);
    opened->File = -1;
}

bool MakeDrivesFolder(std::string* why) {
    if (mkdir(DrivesFolder.c_str(), 0755) == 0) {
        chmod(DrivesFolder.c_str(), 0755); // whatever the umask
        return true;
    }
    struct stat st;
    if (errno == EEXIST && lstat(DrivesFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    *why = "cannot make the drives folder " + DrivesFolder + ": " + std::strerror(errno);
    return false;
}

int32_t AttachDisk(const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    const char letter = char('A' + request.DriveIndex);
    const std::string filePath = DrivesFolder + "/" + letter;
    std::string why;
    // One vault, one view, by its key: the vault id may have been edited.
    const auto* unlocked = reinterpret_cast<const VaultHeader*>(opened->Header);
    uint32_t served = DriveCount;
    switch (ClaimVaultKey(request.DriveIndex, unlocked->VaultKey, &served)) {
    case KeyClaim::Claimed:
        break;
    case KeyClaim::Served:
        SayRefused(caller, request,
                   std::string("the same vault (its key) is mounted on ") + char('A' + served));
        return StandinAlreadyMounted;
    default:
        SayRefused(caller, request, "no locked memory for its key");
        return StandinNotServed;
    }
    const std::u16string self = SelfPath(opened->File);
    const bool readOnly = (request.Options & MountReadOnly) != 0;
    // The access the caller was checked for, never more; writers are denied.
    const HANDLE hold = CreateFileW(reinterpret_cast<LPCWSTR>(self.c_str()),
                                    readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hold == INVALID_HANDLE_VALUE) {
        why = "another program holds the vault file open for writing";
    } else if (MakeDrivesFolder(&why)) {
        const auto* header = reinterpret_cast<const VaultHeader*>(opened->Header);
        const int file = opened->File;
        opened->File = -1; // the served disk owns it now, whatever happens
        Disks[request.DriveIndex].Disk =
            StartServedDisk(file, filePath, header->DiskSize, header->VaultKey, readOnly,
                            {caller.Uid, caller.Gid}, &why);
        WipeStackBelowDeeply(); // the key's schedule passed through the frames below
    }
    if (Disks[request.DriveIndex].Disk == nullptr) {
        if (hold != INVALID_HANDLE_VALUE) {
            CloseHandle(hold);
        }
        std::fprintf(stderr, "tarnvault-standin: cannot serve %c: in %s: %s\n", letter,
                     filePath.c_str(), why.c_str());
        ForgetVaultKey(request.DriveIndex);
        return StandinNotServed;
    }
    Disks[request.DriveIndex].ShareHold = hold;
    return StandinOk;
}

int32_t Release(void*, uint32_t driveIndex, bool force) {
    Served& served = Disks[driveIndex];
    if (served.Disk == nullptr) {
        return StandinOk;
    }
    if (!StopServedDisk(served.Disk, force)) {
        return StandinDiskInUse;
    }
    CloseHandle(served.ShareHold);
    served = Served{nullptr, INVALID_HANDLE_VALUE};
    ForgetVaultKey(driveIndex);
    return StandinOk;
}

// The identity of the file the caller sent with a status query, from its
// descriptor alone. Only a descriptor open for reading tells (an O_PATH one
// is had with search permission alone), so a caller learns nothing of a file
// it may not read. The attributes the kernel has cached are enough (device
// and inode never change): a file system that stalls is not asked.
bool IdentifyFile(const Caller& caller, VaultIdentity* identity) {
    const int mode = caller.File >= 0 ? fcntl(caller.File, F_GETFL) : -1;
    if (mode < 0 || (mode & O_PATH) != 0 || (mode & O_ACCMODE) == O_WRONLY) {
        return false;
    }
    struct statx attributes {};
    if (statx(caller.File, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &attributes) != 0) {
        return false;
    }
    *identity = VaultIdentity{uint64_t(makedev(attributes.stx_dev_major, attributes.stx_dev_minor)),
                              uint64_t(attributes.stx_ino)};
    return true;
}

// The hooks as the table calls them. Memory that cannot be had (a string, a
// record) fails the request in hand; the stand-in goes on.
VaultCheck Check(void*, const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    try {
        return CheckVault(caller, request, opened);
    } catch (const std::bad_alloc&) {
        return VaultCheck::Failed;
    }
}

int32_t Attach(void*, const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    try {
        return AttachDisk(caller, request, opened);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tarnvault-standin: cannot serve a disk: out of memory\n");
        ForgetVaultKey(request.DriveIndex);
        return StandinNotServed;
    }
}

bool Identify(void*, const Caller& caller, const uint8_t*, uint32_t, VaultIdentity* identity) {
    return IdentifyFile(caller, identity);
}

void HoldLock(void*, bool held) {
    if (held) {
        StateLock->lock();
    } else {
        StateLock->unlock();
    }
}

} // namespace

VaultHooks LinuxVaultHooks(const std::string& drivesFolder, std::mutex* stateLock) {
    DrivesFolder = drivesFolder;
    StateLock = stateLock;
    if (drivesFolder.empty()) {
        return VaultHooks{Check, nullptr, nullptr, nullptr, Discard, Identify, HoldLock};
    }
    return VaultHooks{Check, Attach, Release, nullptr, Discard, Identify, HoldLock};
}

bool StopDisk(uint32_t driveIndex) {
    return Release(nullptr, driveIndex, true) == StandinOk;
}

void DetachStalledDisk(uint32_t driveIndex) {
    const char letter = char('A' + driveIndex);
    if (DrivesFolder.empty()) {
        return;
    }
    const std::string filePath = DrivesFolder + "/" + letter;
    const bool detached = umount2(filePath.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
    std::fprintf(stderr,
                 "tarnvault-standin: the vault on %c did not dismount in time (its file system "
                 "stalls?): %s; writes it had not finished are lost\n",
                 letter,
                 detached ? ("its drive file " + filePath + " is detached lazily").c_str()
                          : "its drive file is left as it is");
}

ServedDisk* DiskOn(uint32_t driveIndex) {
    return Disks[driveIndex].Disk;
}

void PutDisk(uint32_t driveIndex, ServedDisk* disk) {
    Served& served = Disks[driveIndex];
    if (disk == nullptr && served.ShareHold != INVALID_HANDLE_VALUE) {
        CloseHandle(served.ShareHold);
    }
    if (disk == nullptr) {
        ForgetVaultKey(driveIndex);
    }
    served = Served{disk, INVALID_HANDLE_VALUE};
}

void HoldVaultFile(uint32_t driveIndex, int vaultFd, bool readOnly) {
    const std::u16string self = SelfPath(vaultFd);
    Disks[driveIndex].ShareHold =
        CreateFileW(reinterpret_cast<LPCWSTR>(self.c_str()),
                    readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (Disks[driveIndex].ShareHold == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr,
                     "tarnvault-standin: %c: another program opened the vault file for writing "
                     "during the hand-over; the disk is served on, the file not held\n",
                     char('A' + driveIndex));
    }
}

} // namespace tv::standin
