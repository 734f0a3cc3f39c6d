// The taking side of a hand-over (handover.h), on either road: what the
// predecessor handed over becomes this process's disks, given back when
// the predecessor serves on after all.
#pragma once

#include "connections.h"
#include "served_disk.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tv::standin::handover {

// What a successor took: each disk, paused until all are taken.
struct Taken {
    uint32_t Index;
    ServedDisk* Disk;
    int VaultFd; // the disk's own
    bool ReadOnly;
};

// Takes what a predecessor handed over: fds as Pack made them. Each
// descriptor a disk takes is marked in *kept; on failure (said in *why)
// nothing is taken and the table is as it was.
bool Adopt(const std::vector<int>& fds, const std::string& drivesFolder, Service* serving,
           std::vector<bool>* kept, std::vector<Taken>* taken, std::string* why);

// Gives back what Adopt took, when the predecessor serves on after all.
void GiveBack(Service* serving, std::vector<Taken>* taken);

void ServeTaken(const std::vector<Taken>& taken);

// Once the predecessor has let go of its share marks.
void HoldTaken(const std::vector<Taken>& taken);

} // namespace tv::standin::handover
