#include "standin_socket.h"

#include "device_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::standin::program {
namespace {

std::string SocketPath;
ino_t SocketInode = 0;

} // namespace

void RemoveSocket() {
    struct stat st;
    if (!SocketPath.empty() && stat(SocketPath.c_str(), &st) == 0 && st.st_ino == SocketInode) {
        unlink(SocketPath.c_str());
    }
}

bool Refuse(const char* what, const std::string& detail) {
    std::fprintf(stderr, "tarnvault-standin: %s%s%s: %s\n", what, detail.empty() ? "" : " ",
                 detail.c_str(), std::strerror(errno));
    return false;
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

void KeepSocket(const std::string& dir) {
    struct stat st;
    SocketPath = dir + "/" + DeviceSocketName;
    SocketInode = stat(SocketPath.c_str(), &st) == 0 ? st.st_ino : 0;
    std::atexit(RemoveSocket);
}

} // namespace tv::standin::program
