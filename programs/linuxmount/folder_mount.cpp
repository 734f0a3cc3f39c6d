#include "folder_mount.h"
#include "loop_device.h"
#include "mount_info.h"
#include "run_program.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tv::linuxmount {

namespace {

// ext4's (and XFS's) "going down" request: with flags 0 the file system is
// frozen, so that everything reaches the disk, and then refuses every
// further operation. The kernel's own number (fs/ext4/ext4.h).
constexpr unsigned long ShutdownRequest = _IOR('X', 125, uint32_t);
constexpr uint32_t ShutdownAfterFlush = 0;

std::string Because(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Whether the kernel mounts the type itself (/proc/filesystems).
bool KernelHas(const std::string& type) {
    std::ifstream in("/proc/filesystems");
    std::string line;
    while (std::getline(in, line)) {
        if (line.substr(line.find('\t') + 1) == type) {
            return true;
        }
    }
    return false;
}

bool IsExt(const std::string& type) {
    return type == "ext2" || type == "ext3" || type == "ext4";
}

std::string RepairAdvice(const std::string& type) {
    return IsExt(type) ? "the " + type + " file system needs repair" : "";
}

bool MountThroughLoop(const std::string& disk, const std::string& type, const std::string& folder,
                      bool readOnly, std::string& error) {
    const int loop = AttachLoop(disk, readOnly, error);
    if (loop < 0) {
        return false;
    }
    const std::string device = LoopDeviceName(loop);
    DeepenReadahead(device);
    if (!KernelHas(type) && type == "exfat") {
        // No exFAT in this kernel: exfat-fuse serves it from the loop device.
        // exfat-fuse lets every user in (allow_other, modes 0777) unless
        // told whose the files are: its owner's alone.
        const std::string options = std::string(readOnly ? "nosuid,nodev,ro" : "nosuid,nodev") +
                                    ",uid=" + std::to_string(getuid()) +
                                    ",gid=" + std::to_string(getgid()) + ",umask=077";
        const ProgramRun run =
            RunProgram({"mount.exfat-fuse", "-o", options, device, folder}, true);
        close(loop);
        if (run.Status != 0) {
            error = run.Status < 0 && run.StartError == ENOENT
                        ? MissingPrograms({"mount.exfat-fuse"})
                    : run.Status < 0 ? Because("cannot run mount.exfat-fuse", run.StartError)
                                     : "exfat-fuse could not mount the file system at " + folder;
            const std::string advice = QuotedAdvice(run.Errors);
            if (run.Status > 0 && !advice.empty()) {
                error += " (it said: " + advice + ")";
            }
        }
        return run.Status == 0;
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    const bool mounted = mount(device.c_str(), folder.c_str(), type.c_str(), flags, nullptr) == 0;
    const int why = errno;
    if (!mounted && why == EROFS && readOnly) {
        error = "the " + type +
                " file system was not cleanly unmounted and a read-only mount "
                "cannot replay its journal: mount it once without --read-only";
    } else if (!mounted && IsExt(type) && (why == EUCLEAN || why == EINVAL || why == EIO)) {
        error = Because("cannot mount the " + type + " file system at " + folder, why) + ": " +
                RepairAdvice(type);
    } else if (!mounted) {
        error = Because("cannot mount the " + type + " file system at " + folder, why);
    }
    close(loop); // the loop device clears itself once nothing holds it
    return mounted;
}

bool MountThroughFuse2fs(const std::string& disk, const std::string& folder, bool readOnly,
                         std::string& error) {
    const std::string options = readOnly ? "nosuid,nodev,ro" : "nosuid,nodev";
    // fuse2fs says what is wrong on standard output: both are kept.
    const ProgramRun run = RunProgram({"fuse2fs", "-o", options, disk, folder}, true);
    // fuse2fs can end well and still mount nothing: the mount table decides.
    if (run.Status == 0 && FolderOf(disk) == ResolvedPath(folder)) {
        return true;
    }
    if (run.Status == 0) {
        error = "fuse2fs mounted nothing at " + folder;
        return false;
    }
    if (run.Status < 0) {
        error = run.StartError == ENOENT ? MissingPrograms({"fuse2fs"})
                                         : Because("cannot run fuse2fs", run.StartError);
        return false;
    }
    // Its own words say what is wrong (a bad checksum, run e2fsck), so
    // they are shown as it gave them.
    const std::string advice = QuotedAdvice(run.Errors);
    error = "fuse2fs could not mount the file system at " + folder + " (exit " +
            std::to_string(run.Status) + (advice.empty() ? "" : "; it said: " + advice) + ")";
    if (advice.find("e2fsck") != std::string::npos ||
        advice.find("checksum") != std::string::npos ||
        advice.find("orrupt") != std::string::npos) {
        error += ": " + RepairAdvice("ext4");
    }
    return false;
}

// The mount at the folder, the top one when several are stacked there.
bool MountAt(const std::string& folder, MountEntry& found) {
    bool any = false;
    for (const MountEntry& entry : ReadMountInfo()) {
        if (entry.Point == folder) {
            found = entry;
            any = true;
        }
    }
    return any;
}

bool IsFuse(const MountEntry& entry) {
    return entry.Type.rfind("fuse", 0) == 0;
}

// Gets the folder's written pages to its file system (for a FUSE folder:
// to its server), as far as it still answers.
void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// A plain unmount; 0 or the errno (EBUSY for a folder in use).
int UnmountPlainly(const std::string& folder) {
    if (geteuid() == 0) {
        return umount2(folder.c_str(), 0) == 0 ? 0 : errno;
    }
    return RunProgram({"fusermount3", "-u", folder}).Status == 0 ? 0 : EBUSY;
}

// Once nothing can be answered there any more, the folder can go lazily:
// its holders keep only errors.
void Detach(const std::string& folder) {
    if (geteuid() == 0) {
        umount2(folder.c_str(), MNT_DETACH);
    } else {
        RunProgram({"fusermount3", "-u", "-z", folder});
    }
}

std::string Names(const std::vector<Holder>& processes) {
    std::string text;
    for (const Holder& process : processes) {
        text +=
            (text.empty() ? "" : ", ") + std::to_string(process.Pid) + " (" + process.Command + ")";
    }
    return text;
}

// The FUSE servers have been told to end: they write back and exit, or
// are killed after the bound, which the note says.
void AwaitServers(const std::vector<Holder>& servers, Leaving& out) {
    const std::vector<Holder> left = WaitForExit(servers, ServerWriteBackMs);
    if (left.empty()) {
        return;
    }
    for (const Holder& server : left) {
        kill(server.Pid, SIGKILL);
    }
    WaitForExit(left, 2000);
    out.Note = Names(left) + " had not written the file system back after " +
               std::to_string(ServerWriteBackMs / 1000) +
               " s and was killed: the file system may need repair";
}

// What a shut folder had, from its attribute: its mode (-1 when it has
// none), and whether the shutting made it immutable too (root's: root
// passes any mode bits).
struct Kept {
    int Mode = -1;
    bool Immutable = false;
};

Kept KeptOf(int fd) {
    char text[16] = {};
    Kept kept;
    if (fgetxattr(fd, ModeAttribute, text, sizeof text - 1) <= 0) {
        return kept;
    }
    char* end = nullptr;
    const long mode = std::strtol(text, &end, 8);
    if (end != text && mode >= 0 && mode <= 07777) {
        kept.Mode = int(mode);
        kept.Immutable = *end == 'i';
    }
    return kept;
}

int KeptMode(int fd) {
    return KeptOf(fd).Mode;
}

bool SetImmutable(int fd, bool on) {
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
}

bool IsImmutable(int fd) {
    int flags = 0;
    return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0;
}

// The folder underneath a mount, from a descriptor opened before it: its
// write bits go, its mode is kept in its attribute (one kept already, from
// a forced leave, stays: it is the folder's own). Root passes mode bits,
// so for root the folder is made immutable as well, where its file system
// allows it, and the attribute says so.
void ShutUnderneath(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return;
    }
    const mode_t mode = st.st_mode & 07777;
    const Kept before = KeptOf(fd);
    if (before.Mode < 0 && (mode & 0222) == 0) {
        return; // nothing to take, and nothing to give back
    }
    const bool immutable = geteuid() == 0 && !IsImmutable(fd);
    char kept[16];
    const int length = std::snprintf(kept, sizeof kept, "%o%s",
                                     unsigned(before.Mode >= 0 ? mode_t(before.Mode) : mode),
                                     immutable ? "i" : "");
    fsetxattr(fd, ModeAttribute, kept, size_t(length), 0);
    fchmod(fd, mode & ~mode_t(0222));
    if (immutable && !SetImmutable(fd, true)) {
        // Not on this file system: the attribute must not claim it.
        fsetxattr(fd, ModeAttribute, kept, size_t(length - 1), 0);
    }
}

// A shut folder gets its mode back: from its attribute, which goes unless
// keep; where its file system holds no attribute, its owner's write bit.
void GiveModeBack(int fd, bool keep) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return;
    }
    const Kept kept = KeptOf(fd);
    const int why = errno;
    if (kept.Mode >= 0) {
        if (kept.Immutable) {
            SetImmutable(fd, false);
        }
        fchmod(fd, mode_t(kept.Mode));
        if (!keep) {
            fremovexattr(fd, ModeAttribute);
        }
    } else if ((st.st_mode & 0222) == 0 && why == ENOTSUP) {
        fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
    }
}

int OpenFolder(const std::string& folder) {
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

} // namespace

std::vector<std::string> ProgramsToMount() {
    return geteuid() == 0 ? std::vector<std::string>{}
                          : std::vector<std::string>{"fuse2fs", "fusermount3"};
}

std::string ResolvedPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result = resolved;
    free(resolved);
    return result;
}

namespace {

std::string KindName(const std::string& type) {
    return type == "exfat" ? "exFAT" : type;
}

std::string Article(const std::string& word) {
    return std::string("aeiouAEIOU").find(word.substr(0, 1)) != std::string::npos ? "an " : "a ";
}

bool MountAsCaller(const std::string& disk, const std::string& type, const std::string& folder,
                   bool readOnly, std::string& error, bool& notAllowed) {
    if (geteuid() == 0) {
        return MountThroughLoop(disk, type, folder, readOnly, error);
    }
    if (!IsExt(type)) {
        notAllowed = true;
        error = "only root can mount " + Article(KindName(type)) + KindName(type) +
                " file system here (ext4 mounts for any user)";
        return false;
    }
    struct stat served {};
    if (stat(disk.c_str(), &served) != 0 || served.st_uid != geteuid()) {
        notAllowed = true;
        error = "the served disk " + disk +
                " is not yours, so only root can mount its file "
                "system: run the command as root";
        return false;
    }
    return MountThroughFuse2fs(disk, folder, readOnly, error);
}

} // namespace

bool MountFolder(const std::string& disk, const std::string& type, const std::string& folder,
                 bool readOnly, std::string& error, bool* notAllowed) {
    bool refused = false;
    // Opened before the mount: the folder underneath, to shut while the
    // mount stands. One a forced leave shut is opened first (fusermount3
    // mounts only on a folder its user may write).
    const int fd = OpenFolder(folder);
    const bool wasShut = fd >= 0 && KeptMode(fd) >= 0;
    if (wasShut) {
        GiveModeBack(fd, true);
    }
    const bool mounted = MountAsCaller(disk, type, folder, readOnly, error, refused);
    if (fd >= 0) {
        if (mounted) {
            ShutUnderneath(fd);
        } else if (wasShut) {
            fremovexattr(fd, ModeAttribute); // it is a plain folder again
        }
        close(fd);
    }
    if (notAllowed != nullptr) {
        *notAllowed = refused;
    }
    return mounted;
}

std::string FolderOf(const std::string& disk) {
    const std::vector<MountEntry> found = MountsFrom(ResolvedPath(disk));
    return found.empty() ? "" : found.front().Point;
}

bool FolderReadOnly(const std::string& folder) {
    struct statvfs st {};
    return statvfs(folder.c_str(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
}

LeaveResult LeaveFolder(const std::string& folder, bool force, Leaving& out) {
    // The mount table's record is enough, and all there is for root at
    // another user's FUSE folder, which root may not stat or enter (EACCES):
    // such a folder is unmounted by its path, and its server asked to write
    // back and end, as for any other.
    MountEntry entry;
    if (!MountAt(folder, entry)) {
        out.Error = folder + " is not mounted";
        return LeaveResult::Failed;
    }
    // A FUSE folder's server holds its source open: fuse2fs the served
    // disk, exfat-fuse the loop device.
    const std::vector<Holder> servers =
        IsFuse(entry) ? OpenersOf(entry.Source) : std::vector<Holder>{};
    SyncFolder(folder);
    const int plain = UnmountPlainly(folder);
    if (plain == 0) {
        AwaitServers(servers, out); // they write back on their way out
        MountEntry still;
        if (!MountAt(folder, still)) {
            const int fd = OpenFolder(folder);
            if (fd >= 0) {
                GiveModeBack(fd, false);
                close(fd);
            }
        }
        return LeaveResult::Done;
    }
    if (plain != EBUSY) {
        out.Error = Because("cannot unmount " + folder, plain);
        return LeaveResult::Failed;
    }
    out.Holders = HoldersOf(entry.Id, folder, entry.Device);
    if (!force) {
        return LeaveResult::Busy;
    }
    // What is cut off may go on writing by path: the folder underneath
    // stays shut.
    out.Shut = true;
    if (IsFuse(entry)) {
        if (servers.empty()) {
            out.Error = "no process serves " + folder + ", so it cannot be made to write back";
            return LeaveResult::Failed;
        }
        // The server stops answering, writes back what it holds and exits;
        // the kernel then fails what its holders still ask.
        for (const Holder& server : servers) {
            kill(server.Pid, SIGTERM);
        }
        AwaitServers(servers, out);
        MountEntry still;
        if (MountAt(folder, still)) {
            Detach(folder);
        }
        return LeaveResult::Done;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    uint32_t how = ShutdownAfterFlush;
    const bool shut = fd >= 0 && ioctl(fd, ShutdownRequest, &how) == 0;
    if (fd >= 0) {
        close(fd);
    }
    if (!shut) {
        // A file system that cannot be shut down: what is synced now is all
        // that is kept.
        SyncFolder(folder);
        out.Note = "the " + entry.Type + " file system at " + folder +
                   " could not be shut down while in use: what was written after this sync may "
                   "be lost";
    }
    if (umount2(folder.c_str(), MNT_DETACH) != 0) {
        out.Error = Because("cannot unmount " + folder, errno);
        return LeaveResult::Failed;
    }
    return LeaveResult::Done;
}

void WaitUntilDiskLetGo(const std::string& disk) {
    const std::string file = ResolvedPath(disk);
    for (int waited = 0; waited < 100 && LoopOver(file); ++waited) {
        usleep(100 * 1000);
    }
}

} // namespace tv::linuxmount
