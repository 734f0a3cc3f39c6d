// One line of input assembled from single bytes, for passwords: nothing is
// read beyond the line's LF, and a CR before it is dropped.
#pragma once

#include "line_input.h"

#include <cstddef>

#if !defined(_WIN32)
#include <cerrno>
#include <unistd.h>
#endif

namespace tv::cli {

enum class ByteRead { Got, End, Failed };

// `next` reads one byte into its argument.
template <class Next>
LineResult ReadLineBytes(Next next, char* buffer, size_t capacity, size_t& length) {
    length = 0;
    bool any = false;
    bool tooLong = false;
    for (;;) {
        char c = 0;
        const ByteRead got = next(c);
        if (got == ByteRead::Failed) {
            return LineResult::Failed;
        }
        if (got == ByteRead::End) {
            if (!any) {
                return LineResult::End;
            }
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        if (length < capacity) {
            buffer[length++] = c;
        } else {
            tooLong = true;
        }
        c = 0;
    }
    if (tooLong) {
        return LineResult::TooLong;
    }
    if (length > 0 && buffer[length - 1] == '\r') {
        buffer[--length] = 0;
    }
    return LineResult::Ok;
}

#if !defined(_WIN32)
// One line from a descriptor, a byte per read(2).
inline LineResult ReadDescriptorLine(int fd, char* buffer, size_t capacity, size_t& length) {
    return ReadLineBytes(
        [fd](char& c) {
            for (;;) {
                const ssize_t n = read(fd, &c, 1);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                return n < 0 ? ByteRead::Failed : n == 0 ? ByteRead::End : ByteRead::Got;
            }
        },
        buffer, capacity, length);
}
#endif

} // namespace tv::cli
