// The framing of the device protocol on Linux, on a Unix stream socket:
//   request: control code (u32 LE), input size n (u32 LE), n input bytes
//   reply:   result (u32 LE, 1 success, 0 failure), returned count (u32 LE), n bytes
// Header-only and free of the platform layer's plumbing, so that the layer's
// device client and the programs that play the driver (the stand-in, the
// tests' scripted devices) frame alike.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace tv::wire {

// Bytes of a request's or a reply's head: two words.
constexpr size_t FrameHeadBytes = 8;

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// False when the peer hung up or the socket failed; EINTR is retried and a
// dead peer never raises SIGPIPE.
inline bool SendAll(int fd, const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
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

// False when the peer hung up mid-transfer (a broken connection), the socket
// failed or a receive time-out set on it ran out.
inline bool ReceiveAll(int fd, void* data, size_t length) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        const ssize_t got = recv(fd, bytes, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

} // namespace tv::wire
