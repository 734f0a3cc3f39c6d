// The Linux stand-in's driver steps behind the mount table: it takes the
// vault file the caller sent (its descriptor, never its path), unlocks its
// header with the password it was sent, holds the file with the library's
// share marks and serves its disk through FUSE.
#pragma once

#include "mount_table.h"

#include <mutex>
#include <string>

namespace tv::standin {

// drivesFolder: where disks are served, or empty to keep only the table
// (no disk is served, no file is held). stateLock: the lock under which the
// table is called; the hooks let go of it during slow work.
VaultHooks LinuxVaultHooks(const std::string& drivesFolder, std::mutex* stateLock);

// Flushes and dismounts every served disk (at exit; the table lock is held).
void ReleaseEveryDisk();

} // namespace tv::standin
