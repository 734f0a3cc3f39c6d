// File systems mounted from a served disk's file, which must go before the
// disk does: at a forced dismount or a stop, and after a stand-in was
// killed, when they sit on a disk that nobody serves any more.
#pragma once

#include <string>

namespace tv::linuxmount {

// Unmounts every file system mounted from the file (through a loop device
// set up over it, or read from it by a FUSE file system such as fuse2fs)
// as a forced dismount does: nothing acknowledged is lost, and a folder in
// use goes too. Says on standard error what it unmounted.
void UnmountFileSystemsFrom(const std::string& file);

// A drive file whose FUSE mount answers ENOTCONN was left by a stand-in
// that was killed: the file systems mounted from it and then the stale
// mount itself are taken away, and standard error says so. False when the
// file was no such leftover.
bool ClearStaleDrive(const std::string& file);

} // namespace tv::linuxmount
