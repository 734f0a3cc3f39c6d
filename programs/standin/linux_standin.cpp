// tarnvault-standin: plays the vault disk driver on Linux, as a system
// service that every local user can share. It serves the platform layer's
// device protocol (platform/device_wire.h) on the Unix socket TARNDISK in
// the device folder, one connection per library handle, and serves each
// mounted vault's disk as a file in the drives folder through FUSE.
//
// Who may do what: the socket is 0660 root:tarnvault, so members of that
// group (and root) reach it. Each request acts as its caller (the socket's
// peer credentials): a vault is opened with the caller's own identity, its
// disk file belongs to the caller, and only the caller or root dismounts it
// or learns its path.
//
// Prints "ready" on standard output, and tells systemd READY=1, once it
// listens. SIGTERM, SIGINT and SIGHUP flush and dismount every vault, each on
// its own, detach lazily those that do not dismount in time (--stop-wait),
// remove the socket and end it with 0.
#include "connections.h"
#include "device_paths.h"
#include "disk_cipher.h"
#include "locked_buffer.h"
#include "mount_table.h"
#include "served_disk.h"
#include "stale_mounts.h"
#include "vault_serving.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#ifndef TV_STANDIN_VERSION
#error "TV_STANDIN_VERSION gives the stand-in's version"
#endif

namespace {

#if defined(TV_STANDIN_TEST_CONTROLS)
constexpr bool TestBuild = true;
#else
constexpr bool TestBuild = false;
#endif

constexpr char Usage[] =
    "usage: tarnvault-standin [--dir DIR] [--drives DIR | --no-drives] [--group GROUP]\n"
    "                         [--letters-per-user N] [--stop-wait SECONDS] [--foreground]\n"
    "       tarnvault-standin --help | --version\n"
    "\n"
    "Plays the tarnvault vault disk driver: serves the socket DIR/TARNDISK\n"
    "(DIR: $TARNVAULT_DEVICE_DIR, else /run/tarnvault) and each mounted vault's\n"
    "disk as a file in the drives folder (DIR/drives unless --drives names\n"
    "another, which DIR/drives then links to; --no-drives keeps only the\n"
    "mount table).\n"
    "\n"
    "  --group GROUP  the group whose members may use the socket (tarnvault)\n"
    "  --letters-per-user N\n"
    "                 the most drive letters one user other than root may hold\n"
    "                 (8; 0: no bound)\n"
    "  --stop-wait SECONDS\n"
    "                 at a stop, how long the vaults may take to dismount before\n"
    "                 those that have not are detached lazily (30)\n"
    "  --foreground   stay in the foreground (always so; for systemd units)\n"
    "  --help         this text\n"
    "  --version      the version\n";

constexpr char TestUsage[] =
    "\n"
    "Test build: obeys root's IOCTL_STANDIN_* controls.\n"
    "  --record-requests  keep the last request for IOCTL_STANDIN_LAST_REQUEST\n"
    "                     (a mount's copy holds its password)\n";

struct Options {
    std::string Dir;
    std::string Drives; // empty: none served
    std::string Group = "tarnvault";
    uint32_t LettersPerUser = 8;
    int StopSeconds = 30;
    bool RecordRequests = false;
};

// Everything the connections share; the table is large, so it is static.
tv::standin::State TableState;
tv::standin::Service Serving;

int SignalPipe[2] = {-1, -1};
std::string SocketPath;
ino_t SocketInode = 0;

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

// Removes the socket, but only while it is still the one this process made.
void RemoveSocket() {
    struct stat st;
    if (!SocketPath.empty() && stat(SocketPath.c_str(), &st) == 0 && st.st_ino == SocketInode) {
        unlink(SocketPath.c_str());
    }
}

// Says what failed, with errno's reason; false.
bool Refuse(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "tarnvault-standin: %s%s%s: %s\n", what, detail.empty() ? "" : " ",
                 detail.c_str(), std::strerror(errno));
    return false;
}

// -1: go on; otherwise the exit code.
int ParseArguments(int argc, char** argv, Options* options) {
    options->Dir = DeviceFolder();
    std::string drives;
    bool serveDrives = true;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (word == "--help") {
            std::printf("%s%s", Usage, TestBuild ? TestUsage : "");
            return 0;
        } else if (word == "--version") {
            std::printf("tarnvault-standin %s%s\n", TV_STANDIN_VERSION,
                        TestBuild ? " (test build)" : "");
            return 0;
        } else if (word == "--dir" && hasValue) {
            options->Dir = argv[++i];
        } else if (word == "--drives" && hasValue) {
            drives = argv[++i];
        } else if (word == "--group" && hasValue) {
            options->Group = argv[++i];
        } else if (word == "--letters-per-user" && hasValue) {
            char* end = nullptr;
            const unsigned long count = std::strtoul(argv[++i], &end, 10);
            if (argv[i][0] < '0' || argv[i][0] > '9' || *end != '\0' || count > DriveCount) {
                std::fprintf(stderr,
                             "tarnvault-standin: --letters-per-user takes a number from 0 to "
                             "%u, not %s\n",
                             DriveCount, argv[i]);
                return 2;
            }
            options->LettersPerUser = uint32_t(count);
        } else if (word == "--stop-wait" && hasValue) {
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(argv[++i], &end, 10);
            if (argv[i][0] < '0' || argv[i][0] > '9' || *end != '\0' || seconds > 3600) {
                std::fprintf(stderr,
                             "tarnvault-standin: --stop-wait takes seconds from 0 to 3600, not "
                             "%s\n",
                             argv[i]);
                return 2;
            }
            options->StopSeconds = int(seconds);
        } else if (word == "--no-drives") {
            serveDrives = false;
        } else if (word == "--foreground") {
        } else if (word == "--record-requests" && TestBuild) {
            options->RecordRequests = true;
        } else {
            std::fprintf(stderr, "tarnvault-standin: unknown or incomplete option %s\n%s",
                         word.c_str(), Usage);
            return 2;
        }
    }
    if (!serveDrives && !drives.empty()) {
        std::fprintf(stderr, "tarnvault-standin: --drives and --no-drives exclude each other\n");
        return 2;
    }
    if (!drives.empty() && drives[0] != '/') {
        // Published as a link's target, which must not depend on where the
        // stand-in was started.
        char* here = getcwd(nullptr, 0);
        drives = std::string(here != nullptr ? here : "") + "/" + drives;
        free(here);
    }
    options->Drives = !serveDrives     ? ""
                      : drives.empty() ? options->Dir + "/" + DrivesFolderName
                                       : drives;
    return -1;
}

// Keys and passwords stay out of core files and out of other processes'
// reach (ptrace, /proc/PID/mem), whatever limits the stand-in inherited.
void GuardMemory() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Connections are bounded by the stand-in itself, not by the soft limit.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    tv::standin::KeepOutOfDumps(&TableState, sizeof(TableState)); // it holds requests' paths
}

// The device folder: made 0755 whatever the umask, or, when it is there
// already, a real folder that no one but its owner can change.
bool MakeDeviceFolder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) == 0) {
        return chmod(dir.c_str(), 0755) == 0 || Refuse("cannot set the mode of", dir);
    }
    struct stat st;
    if (errno != EEXIST || lstat(dir.c_str(), &st) != 0) {
        return Refuse("cannot make the device folder", dir);
    }
    if (!S_ISDIR(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr,
                     "tarnvault-standin: the device folder %s must be a folder that only its "
                     "owner (root) may change\n",
                     dir.c_str());
        return false;
    }
    return true;
}

// The library and the tool find a letter's served disk at DIR/drives/L, so a
// drives folder elsewhere is published there as a link to it; a link an
// earlier run left goes first. An empty folder there (an earlier run's
// own drives folder) gives way; anything else is refused, since the tool
// would look in the wrong place.
bool PublishDrivesFolder(const Options& options) {
    const std::string published = options.Dir + "/" + DrivesFolderName;
    struct stat st;
    const bool present = lstat(published.c_str(), &st) == 0;
    if (present && S_ISLNK(st.st_mode) && unlink(published.c_str()) != 0) {
        return Refuse("cannot remove the earlier link", published);
    }
    if (options.Drives.empty() || options.Drives == published) {
        return true;
    }
    if (present && S_ISDIR(st.st_mode) && rmdir(published.c_str()) != 0) {
        return Refuse("the drives folder is elsewhere, and this one is in the way of its link",
                      published);
    }
    if (present && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = EEXIST;
        return Refuse("the drives folder is elsewhere, and this file is in the way of its link",
                      published);
    }
    return symlink(options.Drives.c_str(), published.c_str()) == 0 ||
           Refuse("cannot link the drives folder at", published);
}

// The group of the socket; root's own when the group does not exist (only
// root can then reach the socket, and the stand-in says so).
gid_t SocketGroup(const std::string& name) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0') {
        return gid_t(number);
    }
    group entry;
    group* found = nullptr;
    char text[4096];
    if (getgrnam_r(name.c_str(), &entry, text, sizeof(text), &found) == 0 && found != nullptr) {
        return found->gr_gid;
    }
    std::fprintf(stderr, "tarnvault-standin: there is no group %s: only root can use the socket\n",
                 name.c_str());
    return getegid();
}

// Binds the socket 0660 owner:group, never wider even for a moment, and
// takes over a stale socket file that no one serves.
int Listen(const std::string& dir, gid_t group) {
    const std::string path = dir + "/" + DeviceSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "tarnvault-standin: socket path too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Refuse("socket");
        return -1;
    }
    const mode_t umaskBefore = umask(0177);
    int bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    if (bound != 0 && errno == EADDRINUSE) {
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(probe);
        if (live) {
            umask(umaskBefore);
            std::fprintf(stderr, "tarnvault-standin: %s is served already\n", path.c_str());
            close(listener);
            return -1;
        }
        unlink(path.c_str());
        bound = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    umask(umaskBefore);
    struct stat st;
    if (bound != 0 || chown(path.c_str(), geteuid(), group) != 0 ||
        chmod(path.c_str(), 0660) != 0 || stat(path.c_str(), &st) != 0 ||
        listen(listener, 128) != 0) {
        Refuse("cannot serve", path);
        close(listener);
        return -1;
    }
    SocketPath = path;
    SocketInode = st.st_ino;
    std::atexit(RemoveSocket);
    return listener;
}

bool CatchStopSignals() {
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Refuse("pipe");
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Accepts connections until a stop signal.
int ServeUntilStopped(int listener) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Refuse("poll");
            return 1;
        }
        if (fds[1].revents != 0) {
            return 0;
        }
        if (fds[0].revents != 0) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                tv::standin::AdmitConnection(connection, &Serving);
            } else if (errno == EMFILE || errno == ENFILE) {
                poll(nullptr, 0, 100); // out of descriptors: let connections end
            }
        }
    }
}

// Serves new connections for up to milliseconds; stop signals that come
// meanwhile change nothing.
void AcceptFor(int listener, int milliseconds) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) {
        return;
    }
    if (fds[1].revents != 0) {
        char drained[16];
        while (read(SignalPipe[0], drained, sizeof(drained)) > 0) {
        }
    }
    if (fds[0].revents != 0) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            tv::standin::AdmitConnection(connection, &Serving);
        }
    }
}

void* StopOne(void* argument) {
    const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(argument));
    const bool stopped = tv::standin::StopDisk(index);
    std::lock_guard<std::mutex> lock(Serving.Lock);
    tv::standin::MountSlot& slot = TableState.Slots[index];
    if (stopped) {
        std::memset(&slot, 0, sizeof(slot));
    } else {
        slot.Busy = 0;
    }
    return nullptr;
}

// Every vault is dismounted, each on a thread of its own so that one whose
// file system stalls holds up no other: written, flushed, key wiped. Mounts
// and dismounts under way finish first (a letter busy with one is left to
// its own thread: no two threads ever touch one disk); new mounts are
// refused, and the socket keeps answering queries and dismounts meanwhile.
// A letter still held after the wait is detached lazily and said. The
// socket goes last, once nothing more can be served.
void Shutdown(int listener, int stopSeconds) {
    sd_notify(0, "STOPPING=1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stopSeconds);
    bool detached[DriveCount] = {};
    for (;;) {
        bool anyLeft = false;
        {
            std::lock_guard<std::mutex> lock(Serving.Lock);
            TableState.Stopping = 1;
            for (uint32_t index = 0; index < DriveCount; ++index) {
                tv::standin::MountSlot& slot = TableState.Slots[index];
                if (slot.InUse != 0 && slot.Busy == 0 && !detached[index]) {
                    slot.Busy = 1; // this letter is the stop's now
                    pthread_attr_t attributes;
                    pthread_attr_init(&attributes);
                    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
                    pthread_t thread;
                    if (pthread_create(&thread, &attributes, StopOne,
                                       reinterpret_cast<void*>(uintptr_t(index))) != 0) {
                        slot.Busy = 0; // no thread now: tried again on the next round
                    }
                    pthread_attr_destroy(&attributes);
                }
                anyLeft = anyLeft || ((slot.InUse != 0 || slot.Busy != 0) && !detached[index]);
            }
        }
        if (!anyLeft) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::lock_guard<std::mutex> lock(Serving.Lock);
            for (uint32_t index = 0; index < DriveCount; ++index) {
                const tv::standin::MountSlot& slot = TableState.Slots[index];
                if ((slot.InUse != 0 || slot.Busy != 0) && !detached[index]) {
                    tv::standin::DetachStalledDisk(index);
                    detached[index] = true;
                }
            }
            break;
        }
        AcceptFor(listener, 50);
    }
    close(listener);
    RemoveSocket();
    std::lock_guard<std::mutex> lock(Serving.Lock);
    bool anyDetached = false;
    for (bool one : detached) {
        anyDetached = anyDetached || one;
    }
    if (!anyDetached) {
        tv::standin::ResetState(&TableState); // wipes the recorded request too
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    GuardMemory();
    // Before any thread or key: every schedule is then built in this form.
    tv::standin::SelectServingAesForm();
    TableState.TestControls = TestBuild ? 1 : 0;
    TableState.RecordRequests = options.RecordRequests ? 1 : 0;
    TableState.LettersPerUser = options.LettersPerUser;
    Serving.Table = &TableState;
    Serving.Hooks = tv::standin::LinuxVaultHooks(options.Drives, &Serving.Lock);

    if (!MakeDeviceFolder(options.Dir) || !PublishDrivesFolder(options)) {
        return 1;
    }
    const int listener = Listen(options.Dir, SocketGroup(options.Group));
    if (listener < 0 || !CatchStopSignals()) {
        return 1;
    }
    if (!options.Drives.empty()) {
        // What a stand-in that was killed left mounted goes now.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            tv::linuxmount::ClearStaleDrive(options.Drives + "/" + letter);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    sd_notify(0, "READY=1");

    const int served = ServeUntilStopped(listener);
    Shutdown(listener, options.StopSeconds);
    // Connection threads may still be serving; leave without waiting for them.
    std::_Exit(served);
}
