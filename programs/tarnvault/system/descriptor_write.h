// Writing a whole buffer to a descriptor (Linux): for the streams, the
// terminal and the signal handlers, which may call nothing but write.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace tv::cli {

inline void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

} // namespace tv::cli
