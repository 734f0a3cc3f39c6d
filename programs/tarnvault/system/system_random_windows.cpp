/*
 * Fills the buffer from the system-preferred BCrypt generator in pieces of at most 0x10000000
 * bytes, because the call takes its length as a 32-bit ULONG.
 */
#include "system_random.h"

#include <windows.h>

#include <bcrypt.h>

namespace tv::cli {

bool SystemRandom(uint8_t* buffer, size_t length) {
    while (length > 0) {
        const ULONG piece = length > 0x10000000 ? 0x10000000 : ULONG(length);
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, buffer, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        buffer += piece;
        length -= piece;
    }
    return true;
}

} // namespace tv::cli
