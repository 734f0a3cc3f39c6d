#include "driver_reach.h"

#include "device_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::cli {

bool SystemDriveLetter(char) {
    return false;
}

bool DriverRefusesUs() {
    const std::string path = std::string(DeviceFolder()) + "/" + DeviceSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool refused =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno == EACCES;
    close(fd);
    return refused;
}

std::optional<std::string> ServedDisk(char letter) {
    std::string file = DeviceFolder();
    file += '/';
    file += DrivesFolderName;
    file += '/';
    file.push_back(letter);
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    // A drives folder elsewhere is linked from the device folder: the disk
    // is named where it really is, as the mount table names it.
    char* real = realpath(file.c_str(), nullptr);
    if (real != nullptr) {
        file = real;
        free(real);
    }
    return file;
}

// Read from the socket itself: the stand-in may have been given a group of
// its own.
std::string DriverGroup() {
    const std::string socket = std::string(DeviceFolder()) + "/" + DeviceSocketName;
    struct stat st {};
    if (stat(socket.c_str(), &st) != 0) {
        return "";
    }
    group entry{};
    group* found = nullptr;
    char text[4096];
    if (getgrgid_r(st.st_gid, &entry, text, sizeof text, &found) != 0 || found == nullptr) {
        return std::to_string(st.st_gid);
    }
    return found->gr_name;
}

// The stand-in says on standard error why it refused a mount (no locked
// memory for the key, a file it cannot read, ...); its service's journal
// keeps that.
std::string DriverLog() {
    return "the stand-in's log says why: journalctl -u tarnvault-standin";
}

} // namespace tv::cli
