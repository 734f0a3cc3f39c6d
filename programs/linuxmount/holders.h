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
// the mounted file system whose device number this is.
std::vector<Holder> HoldersOf(dev_t device);

// Processes that have the file (or the block device) open: for a FUSE
// mount, the server that reads its disk from it.
std::vector<Holder> OpenersOf(const std::string& path);

// Waits up to `milliseconds` for every process to be gone; the ones that
// are still there then.
std::vector<Holder> WaitForExit(const std::vector<Holder>& processes, int milliseconds);

} // namespace tv::linuxmount
