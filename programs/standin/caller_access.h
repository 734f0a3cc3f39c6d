// The caller of a request, as the kernel vouches for it (the connection's
// peer credentials), and the file opens that the stand-in, running as root,
// makes on a caller's behalf with the caller's own identity, never root's.
#pragma once

#include "mount_table.h"

#include <string>

namespace tv::standin {

// The peer credentials of a connected socket; false when they cannot be had.
bool CallerOf(int connection, Caller* caller);

// Opens path as the caller would: a child process takes the caller's uid,
// gid and supplementary groups (as they were when it connected), resolves a
// relative path in the caller's working folder (of the process that
// connected, while it is still the caller's), opens the path with
// flags (O_CLOEXEC, O_NOCTTY and O_NONBLOCK added) and hands the descriptor
// back. The child is given a few seconds: a path that hangs (a stalled FUSE
// mount) fails. -1 with the reason in *why.
int OpenAsCaller(const Caller& caller, const std::string& path, int flags, std::string* why);

} // namespace tv::standin
