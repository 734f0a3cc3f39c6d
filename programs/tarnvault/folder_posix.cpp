// Folders on Linux: libblkid finds the file system, the loop ioctls and
// mount(2) mount it as root, fuse2fs as any other user; programs are run
// with argument vectors, never through a shell.
#include "folder.h"
#include "mount_info.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::cli {

namespace {

std::string Because(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Runs a program found on PATH with these arguments, its standard output
// thrown away, and waits for it. The exit status, or -1 when it could not
// be started (errno set).
int RunProgram(const std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        errno = started;
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A free loop device set up over the disk in direct-I/O mode. It clears
// itself when its last user (the mount) lets go. -1 with a sentence.
int AttachLoop(const std::string& disk, bool readOnly, std::string& error) {
    const int backing = open(disk.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (backing < 0) {
        error = Because("cannot open the served disk " + disk, errno);
        return -1;
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        error = Because("no loop device can be had (/dev/loop-control)", errno);
        close(backing);
        return -1;
    }
    int loop = -1;
    // Another process may take the free device first: ask again then.
    for (int attempt = 0; attempt < 16 && loop < 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = Because("no free loop device", errno);
            break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        loop = open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (loop < 0) {
            error = Because("cannot open " + device, errno);
            break;
        }
        loop_config config{};
        config.fd = uint32_t(backing);
        config.info.lo_flags =
            LO_FLAGS_DIRECT_IO | LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), disk.c_str(),
                     LO_NAME_SIZE - 1);
        if (ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            const int why = errno;
            close(loop);
            loop = -1;
            if (why != EBUSY) {
                error = Because("cannot set up " + device + " over " + disk, why);
                break;
            }
        }
    }
    close(control);
    close(backing);
    return loop;
}

constexpr unsigned LoopReadaheadKiB = 4096;

std::string ReadaheadFile(const std::string& device) {
    return "/sys/block/" + device.substr(5) + "/queue/read_ahead_kb";
}

std::string LoopDeviceName(int loop) {
    struct stat st {};
    fstat(loop, &st);
    return "/dev/loop" + std::to_string(minor(st.st_rdev));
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

bool MountThroughLoop(const std::string& disk, const std::string& type, const std::string& folder,
                      bool readOnly, std::string& error) {
    const int loop = AttachLoop(disk, readOnly, error);
    if (loop < 0) {
        return false;
    }
    const std::string device = LoopDeviceName(loop);
    // Every loop request is one round trip to the stand-in: a deeper
    // readahead makes fewer, larger ones for sequential reads (best effort).
    std::ofstream(ReadaheadFile(device)) << LoopReadaheadKiB << "\n";
    if (!KernelHas(type) && type == "exfat") {
        // No exFAT in this kernel: exfat-fuse serves it from the loop device.
        const int status =
            RunProgram({"mount.exfat-fuse", "-o", readOnly ? "nosuid,nodev,ro" : "nosuid,nodev",
                        device, folder});
        close(loop);
        if (status != 0) {
            error = status < 0
                        ? Because("cannot run mount.exfat-fuse (Debian package exfat-fuse)", errno)
                        : "exfat-fuse could not mount the file system at " + folder;
        }
        return status == 0;
    }
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    const bool mounted = mount(device.c_str(), folder.c_str(), type.c_str(), flags, nullptr) == 0;
    if (!mounted && errno == EROFS && readOnly) {
        error = "the " + type +
                " file system was not cleanly unmounted and a read-only mount "
                "cannot replay its journal: mount it once without --read-only";
    } else if (!mounted) {
        error = Because("cannot mount the " + type + " file system at " + folder, errno);
    }
    close(loop); // the loop device clears itself once nothing holds it
    return mounted;
}

bool MountThroughFuse2fs(const std::string& disk, const std::string& folder, bool readOnly,
                         std::string& error) {
    const std::string options = readOnly ? "nosuid,nodev,ro" : "nosuid,nodev";
    const int status = RunProgram({"fuse2fs", "-o", options, disk, folder});
    // fuse2fs can end well and still mount nothing: the mount table decides.
    if (status == 0 && FolderOf(disk) == ResolvedPath(folder)) {
        return true;
    }
    if (status == 0) {
        error = "fuse2fs mounted nothing at " + folder;
        return false;
    }
    error = status < 0 ? Because("cannot run fuse2fs (Debian package fuse2fs)", errno)
                       : "fuse2fs could not mount the file system at " + folder + " (exit " +
                             std::to_string(status) + ")";
    return false;
}

} // namespace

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

// Whether a link in /proc names a file on the device.
bool OnDevice(const std::string& link, dev_t device) {
    struct stat st {};
    return stat(link.c_str(), &st) == 0 && st.st_dev == device;
}

// Processes with an open file, a working or root folder, or a mapping on
// the device.
std::vector<Holder> HoldersOf(dev_t device) {
    std::vector<Holder> holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return holders;
    }
    const std::string self = std::to_string(getpid());
    char deviceText[32];
    std::snprintf(deviceText, sizeof deviceText, "%02x:%02x", major(device), minor(device));
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string base = "/proc/" + pid;
        bool holds = OnDevice(base + "/cwd", device) || OnDevice(base + "/root", device) ||
                     OnDevice(base + "/exe", device);
        if (DIR* fds = holds ? nullptr : opendir((base + "/fd").c_str())) {
            while (dirent* fd = readdir(fds)) {
                if (fd->d_name[0] != '.' && OnDevice(base + "/fd/" + fd->d_name, device)) {
                    holds = true;
                    break;
                }
            }
            closedir(fds);
        }
        if (!holds) {
            std::ifstream maps(base + "/maps");
            std::string line;
            while (!holds && std::getline(maps, line)) {
                // address perms offset dev inode path
                std::istringstream fields(line);
                std::string address, perms, offset, dev;
                fields >> address >> perms >> offset >> dev;
                holds = dev == deviceText;
            }
        }
        if (holds) {
            std::ifstream comm(base + "/comm");
            std::string command;
            std::getline(comm, command);
            holders.push_back({std::stoi(pid), command});
        }
    }
    closedir(proc);
    return holders;
}

} // namespace

bool FoldersSupported() {
    return true;
}

bool CanMountFolders(std::string& why) {
    if (geteuid() == 0) {
        if (access("/dev/loop-control", R_OK | W_OK) != 0) {
            why = Because("no loop device can be had here (/dev/loop-control)", errno);
            return false;
        }
        return true;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "only root can mount a folder here: /dev/fuse is not open to other users";
        return false;
    }
    return true;
}

// stat() follows links, so a link to a folder counts as one. A path that cannot be looked up gives
// false, just like a plain file.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False also means that the folder could not be opened, so it does not prove that something is in
// it.
bool IsEmptyFolder(const std::string& path) {
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool empty = true;
    while (dirent* entry = readdir(folder)) {
        // Even an empty folder lists `.` and `..`, so these two are passed over. The first other
        // name settles the answer, hidden ones too: a lone `.keep` makes the folder not empty.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    // The early exit above is a break and not a return, so that the folder is closed on both ways
    // out.
    closedir(folder);
    return empty;
}

std::string ProbeFileSystem(const std::string& disk, std::string& error) {
    error.clear();
    blkid_probe probe = blkid_new_probe_from_filename(disk.c_str());
    if (probe == nullptr) {
        error = Because("cannot look at the served disk " + disk, errno);
        return "";
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    std::string type;
    const int found = blkid_do_safeprobe(probe);
    const char* value = nullptr;
    if (found == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0) {
        type = value;
    } else if (found == -2) {
        error = "the disk holds signatures of more than one file system";
    } else if (found < 0) {
        error = "the served disk " + disk + " could not be read";
    }
    blkid_free_probe(probe);
    return type;
}

bool MountFolder(const std::string& disk, const std::string& type, const std::string& folder,
                 bool readOnly, std::string& error) {
    if (!IsFolder(folder)) {
        error = folder + " is no folder: make it first (mkdir)";
        return false;
    }
    if (geteuid() == 0) {
        return MountThroughLoop(disk, type, folder, readOnly, error);
    }
    if (type != "ext2" && type != "ext3" && type != "ext4") {
        error = "only root can mount a " + type + " file system here; ext4 mounts for any user";
        return false;
    }
    struct stat served {};
    if (stat(disk.c_str(), &served) != 0 || served.st_uid != geteuid()) {
        error = "the served disk " + disk +
                " is not yours, so only root can mount its file "
                "system: run the command as root";
        return false;
    }
    return MountThroughFuse2fs(disk, folder, readOnly, error);
}

std::string FolderOf(const std::string& disk) {
    const std::vector<tv::linuxmount::MountEntry> found =
        tv::linuxmount::MountsFrom(ResolvedPath(disk));
    return found.empty() ? "" : found.front().Point;
}

UnmountResult UnmountFolder(const std::string& folder, bool force, std::vector<Holder>& holders,
                            std::string& error) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        error = Because("cannot look at " + folder, errno);
        return UnmountResult::Failed;
    }
    const bool root = geteuid() == 0;
    if (force) {
        // What the folder's writers have written reaches the disk before
        // the folder goes; a lazy unmount then lets the holders finish.
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
    int unmounted = -1;
    if (root) {
        unmounted = umount2(folder.c_str(), force ? MNT_DETACH : 0) == 0 ? 0 : errno;
    } else {
        const int status =
            RunProgram(force ? std::vector<std::string>{"fusermount3", "-u", "-z", folder}
                             : std::vector<std::string>{"fusermount3", "-u", folder});
        unmounted = status == 0 ? 0 : EBUSY;
    }
    if (unmounted == 0) {
        return UnmountResult::Done;
    }
    if (unmounted == EBUSY) {
        holders = HoldersOf(st.st_dev);
        return UnmountResult::Busy;
    }
    error = Because("cannot unmount " + folder, unmounted);
    return UnmountResult::Failed;
}

void WaitUntilDiskLetGo(const std::string& disk) {
    const std::string file = ResolvedPath(disk);
    for (int waited = 0; waited < 100 && tv::linuxmount::LoopOver(file); ++waited) {
        usleep(100 * 1000);
    }
}

bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error) {
    std::vector<std::string> words;
    if (type == "ext4") {
        // The top folder belongs to whoever makes the vault.
        const std::string owner =
            "root_owner=" + std::to_string(getuid()) + ":" + std::to_string(getgid());
        words = {"mkfs.ext4", "-q", "-F", "-L", label, "-E", owner, disk};
    } else {
        words = {"mkfs.exfat", "-L", label, disk};
    }
    const int status = RunProgram(words);
    if (status == 0) {
        return true;
    }
    error = status < 0 ? Because("cannot run " + words[0], errno)
                       : words[0] + " failed (exit " + std::to_string(status) + ")";
    return false;
}

} // namespace tv::cli
