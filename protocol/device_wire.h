// The framing of the device protocol on Linux, on a Unix stream socket:
//   request: control code (u32 LE), input size n (u32 LE), n input bytes
//   reply:   result (u32 LE, 1 success, 0 failure), returned count (u32 LE), n bytes
// A request that names a vault file carries the caller's descriptor of it
// (SCM_RIGHTS) with the first byte of its head.
// Header-only and free of the platform layer's plumbing, so that the layer's
// device client and the programs that play the driver (the stand-in, the
// tests' scripted devices) frame alike.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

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

// Sends the bytes with the descriptor file attached to the first of them
// (none when file is -1); then as SendAll.
inline bool SendWithFile(int fd, const void* data, size_t length, int file) {
    if (file < 0 || length == 0) {
        return SendAll(fd, data, length);
    }
    iovec chunk{const_cast<void*>(data), length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    __builtin_memcpy(CMSG_DATA(header), &file, sizeof(int));
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) {
        return false;
    }
    return SendAll(fd, static_cast<const uint8_t*>(data) + sent, length - size_t(sent));
}

// Receives up to length bytes at once, keeping the first descriptor that
// comes with them in *file (when file is given and *file is still -1); no
// other is taken: a peer may send descriptors where none is wanted. 0 on
// hang-up, -1 on a failure (errno set).
inline ssize_t ReceiveSome(int fd, void* data, size_t length, int* file) {
    iovec chunk{data, length};
    // Room for one descriptor, and only while none has come: the kernel lets
    // go of any other itself (with no flush, which a close would send and a
    // stalled FUSE file system never answers).
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    const bool takes = file != nullptr && *file < 0;
    msghdr message{};
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;
    message.msg_control = takes ? control : nullptr;
    message.msg_controllen = takes ? CMSG_LEN(sizeof(int)) : 0;
    ssize_t got;
    do {
        got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    for (cmsghdr* header = takes ? CMSG_FIRSTHDR(&message) : nullptr; header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len >= CMSG_LEN(sizeof(int))) {
            __builtin_memcpy(file, CMSG_DATA(header), sizeof(int));
            break;
        }
    }
    return got;
}

} // namespace tv::wire
