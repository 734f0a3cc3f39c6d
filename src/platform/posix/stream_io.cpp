/*
 * Each loop advances its pointer and shrinks the remaining length by what one socket call moved,
 * so a short transfer leads to another call and a zero length succeeds without touching the
 * socket.
 */
#include "stream_io.h"

#include <sys/socket.h>

#include <cerrno>

namespace tvlayer {

bool SendAll(int fd, const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

// After false, the start of the buffer may already hold received bytes.
bool ReceiveAll(int fd, void* data, size_t length) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false; // a peer that hung up mid-transfer is a broken connection
        }
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

} // namespace tvlayer
