#include "idle_watch.h"

#include "device_paths.h"
#include "holders.h"
#include "mount_info.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::cli {

namespace {

// The loop device's reads and writes, and the sectors they moved.
uint64_t LoopIo(const std::string& device) {
    const std::string name = device.substr(device.find_last_of('/') + 1);
    std::ifstream stat("/sys/block/" + name + "/stat");
    uint64_t total = 0;
    uint64_t value = 0;
    for (int field = 0; field < 8 && stat >> value; ++field) {
        if (field % 2 == 0) { // reads, sectors read, writes, sectors written
            total += value;
        }
    }
    return total;
}

// The bytes a FUSE server (fuse2fs) read and wrote, its disk's and its
// device's.
uint64_t ServerIo(const std::string& disk) {
    uint64_t total = 0;
    for (const tv::linuxmount::Holder& server : tv::linuxmount::OpenersOf(disk)) {
        std::ifstream io("/proc/" + std::to_string(server.Pid) + "/io");
        std::string key;
        uint64_t value = 0;
        while (io >> key >> value) {
            if (key == "rchar:" || key == "wchar:") {
                total += value;
            }
        }
    }
    return total;
}

// Root's record lives in the driver's folder, which is root's; a user's in
// the user's runtime folder, which is theirs alone.
std::string RecordFolder() {
    if (geteuid() == 0) {
        return std::string(DeviceFolder()) + "/idle";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/tarnvault/idle" : "";
}

std::string RecordPath(char letter) {
    const std::string folder = RecordFolder();
    return folder.empty() ? "" : folder + "/" + std::string(1, letter);
}

} // namespace

FolderLook LookAtFolder(const std::string& folder, const std::string& disk) {
    FolderLook look;
    for (const tv::linuxmount::MountEntry& entry : tv::linuxmount::ReadMountInfo()) {
        if (entry.Point != folder) {
            continue;
        }
        struct stat st {};
        look.Mounted = true;
        const dev_t device = stat(folder.c_str(), &st) == 0 ? st.st_dev : 0;
        look.Held = !tv::linuxmount::HoldersOf(entry.Id, folder, device).empty();
        look.Io = entry.Source.rfind("/dev/loop", 0) == 0 ? LoopIo(entry.Source) : ServerIo(disk);
    }
    return look;
}

namespace {
// The watcher's end of the pipe its caller waits on until the record is
// written, so that status and list right after mount show the limit.
int ReadyFd = -1;
} // namespace

Detached DetachWatcher() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return Detached::Failed;
    }
    const pid_t between = fork();
    if (between < 0) {
        close(ready[0]);
        close(ready[1]);
        return Detached::Failed;
    }
    if (between > 0) {
        close(ready[1]);
        int status = 0;
        while (waitpid(between, &status, 0) < 0 && errno == EINTR) {
        }
        char byte = 0;
        // One byte once the record is there; an end of file if the watcher
        // ended before.
        while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Detached::Parent : Detached::Failed;
    }
    setsid();
    const pid_t watcher = fork();
    if (watcher != 0) {
        _exit(watcher > 0 ? 0 : 1);
    }
    // Nothing of the watcher's may keep the folder (or a caller's pipe) busy.
    (void)!chdir("/");
    signal(SIGHUP, SIG_IGN);
    const int none = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) {
        dup2(none, fd);
    }
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (most > 0 && most < 65536 ? int(most) : 65536); ++fd) {
        if (fd != ready[1]) {
            close(fd);
        }
    }
    ReadyFd = ready[1];
    return Detached::Watcher;
}

void WatcherReady() {
    if (ReadyFd >= 0) {
        (void)!write(ReadyFd, "", 1);
        close(ReadyFd);
        ReadyFd = -1;
    }
}

bool WriteIdleRecord(char letter, uint32_t seconds, const std::string& folder) {
    const std::string path = RecordPath(letter);
    if (path.empty()) {
        return false;
    }
    const std::string parent = path.substr(0, path.find_last_of('/'));
    mkdir(parent.substr(0, parent.find_last_of('/')).c_str(), 0700);
    mkdir(parent.c_str(), 0700);
    struct stat st {};
    if (lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        return false; // not a folder only this user writes
    }
    const std::string temporary = path + ".new";
    std::ofstream out(temporary, std::ios::trunc);
    out << getpid() << "\n" << seconds << "\n" << folder << "\n";
    out.close();
    return out && rename(temporary.c_str(), path.c_str()) == 0;
}

void RemoveIdleRecord(char letter) {
    const std::string path = RecordPath(letter);
    if (!path.empty()) {
        unlink(path.c_str());
    }
}

std::optional<uint32_t> IdleLimit(char letter, const std::string& folder) {
    const std::string path = RecordPath(letter);
    std::ifstream in(path);
    long pid = 0;
    uint32_t seconds = 0;
    std::string named;
    if (path.empty() || !(in >> pid >> seconds) || !std::getline(in >> std::ws, named) ||
        named != folder || pid <= 0 || (kill(pid_t(pid), 0) != 0 && errno != EPERM)) {
        return std::nullopt;
    }
    return seconds;
}

} // namespace tv::cli
