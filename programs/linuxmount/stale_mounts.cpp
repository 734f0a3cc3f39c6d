#include "stale_mounts.h"

#include "mount_info.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::linuxmount {

namespace {

// Gets a mounted file system's dirty pages to its disk, as far as the disk
// still answers.
void SyncFileSystem(const std::string& point) {
    const int fd = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

} // namespace

void UnmountFileSystemsFrom(const std::string& file) {
    for (const tv::linuxmount::MountEntry& entry : tv::linuxmount::MountsFrom(file)) {
        const char* how = "unmounted";
        if (umount2(entry.Point.c_str(), 0) != 0) {
            SyncFileSystem(entry.Point);
            how = umount2(entry.Point.c_str(), MNT_DETACH) == 0 ? "detached (in use)"
                                                                : "could not unmount";
        }
        std::fprintf(stderr, "tarnvault-standin: %s %s (%s from %s) before %s goes\n", how,
                     entry.Point.c_str(), entry.Type.c_str(), entry.Source.c_str(), file.c_str());
    }
}

bool ClearStaleDrive(const std::string& file) {
    struct stat st;
    if (lstat(file.c_str(), &st) == 0 || errno != ENOTCONN) {
        return false;
    }
    // Nothing serves the disk: what is mounted from it can only be let go.
    for (const tv::linuxmount::MountEntry& entry : tv::linuxmount::MountsFrom(file)) {
        umount2(entry.Point.c_str(), MNT_DETACH);
        std::fprintf(stderr,
                     "tarnvault-standin: detached %s (%s from %s), left by a stand-in that was "
                     "stopped without a dismount\n",
                     entry.Point.c_str(), entry.Type.c_str(), entry.Source.c_str());
    }
    umount2(file.c_str(), MNT_DETACH);
    std::fprintf(stderr, "tarnvault-standin: detached the stale mount of %s\n", file.c_str());
    return true;
}

} // namespace tv::linuxmount
