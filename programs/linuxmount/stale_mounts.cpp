/*
 * Takes away the mounts that MountsFrom finds on a disk's file, in one of two ways. While the disk
 * is still served, LeaveFolder is used with force; when its server is dead, they are merely
 * detached. In the first case a failure is printed and the next mount still gets its turn.
 */
#include "stale_mounts.h"

#include "folder_mount.h"
#include "mount_info.h"

#include <cerrno>
#include <cstdio>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::linuxmount {

void UnmountFileSystemsFrom(const std::string& file) {
    for (const tv::linuxmount::MountEntry& entry : tv::linuxmount::MountsFrom(file)) {
        Leaving leaving;
        const LeaveResult left = LeaveFolder(entry.Point, true, leaving);
        const std::string why = left == LeaveResult::Done ? leaving.Note : leaving.Error;
        std::fprintf(stderr, "tarnvault-standin: %s %s (%s from %s) before %s goes%s%s\n",
                     left == LeaveResult::Done ? "unmounted" : "could not unmount",
                     entry.Point.c_str(), entry.Type.c_str(), entry.Source.c_str(), file.c_str(),
                     why.empty() ? "" : ": ", why.c_str());
    }
}

bool ClearStaleDrive(const std::string& file) {
    struct stat st;
    // errno means something only after lstat failed, hence the order. A missing file fails with
    // ENOENT and is no leftover.
    if (lstat(file.c_str(), &st) == 0 || errno != ENOTCONN) {
        return false;
    }
    // Nothing serves the disk: what is mounted from it can only be let go.
    for (const tv::linuxmount::MountEntry& entry : tv::linuxmount::MountsFrom(file)) {
        // MNT_DETACH removes the mount from the tree at once, even when it is in use.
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
