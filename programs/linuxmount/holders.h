// The processes that hold a mounted file system or a disk, found in /proc:
// to name what keeps a folder busy, and to find the FUSE server (fuse2fs)
// that must write back and end before its disk is taken away.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tv::linuxmount {

struct Holder {
    int Pid;
    std::string Command;
};

// Processes with an open file, a working or root folder, or a mapping on
// the mounted file system: its mount id, its folder and its device number.
// Nothing is looked up through the processes' files (a stat there could
// wait forever on another FUSE server that no longer answers): only the
// names and mount ids /proc gives.
std::vector<Holder> HoldersOf(int mountId, const std::string& folder, dev_t device);

// Processes that have the file (or the block device) open by this path: for
// a FUSE mount, the server that reads its disk from it.
std::vector<Holder> OpenersOf(const std::string& path);

// Waits up to `milliseconds` for every process to be gone; the ones that
// are still there then.
std::vector<Holder> WaitForExit(const std::vector<Holder>& processes, int milliseconds);

} // namespace tv::linuxmount
