// Whole-buffer transfers on a stream socket, and the little-endian words of
// the device protocol. Shared by the device client here and by the programs
// that play the driver on the other end (the stand-in, the tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvlayer {

// False when the peer hung up or the socket failed; EINTR is retried and a
// dead peer never raises SIGPIPE.
bool SendAll(int fd, const void* data, size_t length);
bool ReceiveAll(int fd, void* data, size_t length);

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace tvlayer
