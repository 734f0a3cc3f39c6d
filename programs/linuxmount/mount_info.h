// This process's view of the mounts, read from /proc/self/mountinfo, and
// the files loop devices are set up over (Linux). Shared by the tool and the
// stand-in, which both look for file systems mounted from a served disk.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tv::linuxmount {

struct MountEntry {
    std::string Point;  // where it is mounted
    std::string Type;   // "ext4", "fuse.fuse2fs", ...
    std::string Source; // "/dev/loop3", the image fuse2fs serves, ...
    int Id = -1;        // the mount's id, as /proc/PID/fdinfo names it (mnt_id)
    // Its device number, as the table gives it: no stat of the folder (root
    // may not stat another user's FUSE folder) is needed to know it.
    dev_t Device = 0;
};

std::vector<MountEntry> ReadMountInfo();

// One line of mountinfo; false when it is not one.
bool ParseMountInfoLine(const std::string& line, MountEntry& entry);

// The file a loop device ("/dev/loop3") is set up over, from sysfs; empty
// for anything else.
std::string LoopBacking(const std::string& device);

// Whether a loop device is still set up over the file (one that clears
// itself lets go a moment after its last user).
bool LoopOver(const std::string& file);

// The mounts whose file system comes from the file: through a loop device
// set up over it, or read from it by a FUSE file system (fuse2fs).
std::vector<MountEntry> MountsFrom(const std::string& file);

} // namespace tv::linuxmount
