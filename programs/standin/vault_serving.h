// The Linux stand-in's driver steps behind the mount table: it takes the
// vault file the caller sent (its descriptor, never its path), unlocks its
// header with the password it was sent, holds the file with the library's
// share marks and serves its disk through FUSE.
#pragma once

#include "mount_table.h"
#include "served_disk.h"

#include <mutex>
#include <string>

namespace tv::standin {

// drivesFolder: where disks are served, or empty to keep only the table
// (no disk is served, no file is held). stateLock: the lock under which the
// table is called; the hooks let go of it during slow work.
VaultHooks LinuxVaultHooks(const std::string& drivesFolder, std::mutex* stateLock);

// Flushes and dismounts the disk served on a letter, as a forced dismount
// does (at a stop, on a thread of its own; the letter is marked busy, so no
// other thread touches its disk meanwhile). True when it is gone.
bool StopDisk(uint32_t driveIndex);

// Lets go of a letter whose stop did not finish in time: its drive file is
// detached lazily, by its path alone (the thread still stopping it keeps its
// FUSE session; nothing else touches it). Says so on standard error.
void DetachStalledDisk(uint32_t driveIndex);

// For a hand-over: the disk served on a letter, null when none is.
ServedDisk* DiskOn(uint32_t driveIndex);
// Puts a disk handed over from a predecessor on a letter, not yet holding
// its vault file's share marks; or (null) forgets the letter's disk, handed
// over to a successor, and lets go of its share marks.
void PutDisk(uint32_t driveIndex, ServedDisk* disk);
// Holds a handed disk's vault file with the library's share marks, once the
// predecessor has let go of its own; says so when another program has
// opened it for writing meanwhile.
void HoldVaultFile(uint32_t driveIndex, int vaultFd, bool readOnly);

} // namespace tv::standin
