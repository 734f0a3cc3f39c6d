/*
 * Fills a Caller from the peer credentials the kernel holds for a connected socket, leaving it
 * untouched unless the whole record came back.
 */
#include "caller_access.h"

#include <sys/socket.h>

namespace tv::standin {

bool CallerOf(int connection, Caller* caller) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return false;
    }
    *caller =
        Caller{uint32_t(credentials.uid), uint32_t(credentials.gid), int32_t(credentials.pid), -1};
    return true;
}

} // namespace tv::standin
