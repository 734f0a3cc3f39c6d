#include "vault_serving.h"

#include "caller_access.h"
#include "served_disk.h"
#include "stack_wipe.h"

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
#include <sys/stat.h>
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

void Say(const char* format, const std::string& a, const std::string& b) {
    std::fprintf(stderr, format, a.c_str(), b.c_str());
}

// The request's path as UTF-8; false for no valid UTF-16 or a NUL inside,
// which no caller of the library can send and would name a shorter path.
bool RequestPath(const uint8_t* bytes, uint32_t length, std::string* path) {
    std::u16string wide(length / 2, u'\0');
    std::memcpy(wide.data(), bytes, wide.size() * 2);
    return wide.find(u'\0') == std::u16string::npos && Utf16ToUtf8(wide, *path);
}

// The open file through the process's own descriptor link, for the library
// call that takes a path: the same file, whatever became of its name.
std::u16string SelfPath(int fd) {
    const std::string text = "/proc/self/fd/" + std::to_string(fd);
    return std::u16string(text.begin(), text.end());
}

VaultCheck CheckVault(const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    std::string path;
    if (!RequestPath(TextBytes(request.Path), request.PathLength, &path)) {
        std::fprintf(stderr, "tarnvault-standin: refused a mount: the path is no valid UTF-16 "
                             "text or holds a NUL\n");
        return VaultCheck::NotVault;
    }
    std::string why;
    const bool readOnly = (request.Options & MountReadOnly) != 0;
    const int fd = OpenAsCaller(caller, path, readOnly ? O_RDONLY : O_RDWR, &why);
    if (fd < 0) {
        Say("tarnvault-standin: cannot mount %s: %s\n", path, why);
        return VaultCheck::NotVault;
    }
    opened->File = fd;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Say("tarnvault-standin: cannot mount %s: %s\n", path, "it is no regular file");
        return VaultCheck::NotVault;
    }
    opened->Identity = VaultIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};

    // Recognised and unlocked on the one descriptor the caller's identity opened.
    if (pread(fd, opened->Header, VaultHeaderSize, 0) != ssize_t(VaultHeaderSize) ||
        !IsVaultHeader(*reinterpret_cast<const VaultHeader*>(opened->Header),
                       uint64_t(st.st_size))) {
        Say("tarnvault-standin: cannot mount %s: %s\n", path, "it is no vault");
        return VaultCheck::NotVault;
    }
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
        return VaultCheck::Opens;
    case UnlockWrongPassword:
    case UnlockSizeMismatch:
        return VaultCheck::WrongPassword;
    default:
        return VaultCheck::Failed;
    }
}

void Discard(void*, OpenedVault* opened) {
    close(opened->File);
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

bool AttachDisk(const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    const char letter = char('A' + request.DriveIndex);
    const std::string filePath = DrivesFolder + "/" + letter;
    std::string why;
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
        return false;
    }
    Disks[request.DriveIndex].ShareHold = hold;
    return true;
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
    return StandinOk;
}

bool IdentifyFile(const Caller& caller, const uint8_t* bytes, uint32_t length,
                  VaultIdentity* identity) {
    std::string path;
    std::string why;
    if (!RequestPath(bytes, length, &path)) {
        return false;
    }
    const int fd = OpenAsCaller(caller, path, O_PATH, &why);
    struct stat st;
    const bool known = fd >= 0 && fstat(fd, &st) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (known) {
        *identity = VaultIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    }
    return known;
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

bool Attach(void*, const Caller& caller, const MountRequest& request, OpenedVault* opened) {
    try {
        return AttachDisk(caller, request, opened);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "tarnvault-standin: cannot serve a disk: out of memory\n");
        return false;
    }
}

bool Identify(void*, const Caller& caller, const uint8_t* bytes, uint32_t length,
              VaultIdentity* identity) {
    try {
        return IdentifyFile(caller, bytes, length, identity);
    } catch (const std::bad_alloc&) {
        return false;
    }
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

void ReleaseEveryDisk() {
    for (uint32_t index = 0; index < DriveCount; ++index) {
        Release(nullptr, index, true);
    }
}

} // namespace tv::standin
