// The caller of a request, as the kernel vouches for it (the connection's
// peer credentials). The stand-in opens no file on a caller's behalf: the
// caller sends its own descriptor of the vault file with the request.
#pragma once

#include "mount_table.h"

namespace tv::standin {

// The peer credentials of a connected socket (File -1); false when they
// cannot be had.
bool CallerOf(int connection, Caller* caller);

} // namespace tv::standin
