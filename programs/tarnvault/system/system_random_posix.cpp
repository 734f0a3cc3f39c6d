/*
 * Fills the buffer from getrandom in a loop, since one call may return fewer bytes than asked or
 * be interrupted by a signal.
 */
#include "system_random.h"

#include <cerrno>

#include <sys/random.h>

namespace tv::cli {

bool SystemRandom(uint8_t* buffer, size_t length) {
    while (length > 0) {
        const ssize_t got = getrandom(buffer, length, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        buffer += got;
        length -= size_t(got);
    }
    return true;
}

} // namespace tv::cli
