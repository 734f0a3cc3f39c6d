// This process's view of the mounts, read from /proc/self/mountinfo (Linux).
#pragma once

#include <string>
#include <vector>

namespace cli {

struct MountEntry {
    std::string Point;  // where it is mounted
    std::string Type;   // "ext4", "fuse.fuse2fs", ...
    std::string Source; // "/dev/loop3", the image fuse2fs serves, ...
};

std::vector<MountEntry> ReadMountInfo();

// One line of mountinfo; false when it is not one.
bool ParseMountInfoLine(const std::string& line, MountEntry& entry);

} // namespace cli
