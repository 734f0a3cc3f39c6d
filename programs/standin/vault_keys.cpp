#include "vault_keys.h"

#include "locked_buffer.h"

#include "base/wipe.h"
#include "driver_records.h"

#include <cstring>
#include <mutex>

namespace tv::standin {
namespace {

constexpr uint32_t KeyBytes = 32;

// Taken for a few compares at a time, never across a system call that
// could wait on a file system.
std::mutex KeysLock;
LockedBuffer Keys;          // DriveCount keys, under KeysLock
bool Held[DriveCount] = {}; // under KeysLock

// Whether two keys are equal, in a time that does not depend on where they
// differ.
bool SameKey(const uint8_t* one, const uint8_t* other) {
    uint8_t difference = 0;
    for (uint32_t i = 0; i < KeyBytes; ++i) {
        difference |= uint8_t(one[i] ^ other[i]);
    }
    return difference == 0;
}

} // namespace

KeyClaim ClaimVaultKey(uint32_t driveIndex, const uint8_t key[32], uint32_t* letter) {
    std::lock_guard<std::mutex> guard(KeysLock);
    if (Keys.Data == nullptr && !MapLockedBuffer(DriveCount * KeyBytes, &Keys)) {
        return KeyClaim::NoMemory;
    }
    // Every letter is compared, whatever the first match.
    uint32_t found = DriveCount;
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const bool same = SameKey(Keys.Data + index * KeyBytes, key);
        found = Held[index] && same && found == DriveCount ? index : found;
    }
    if (found != DriveCount) {
        *letter = found;
        return KeyClaim::Served;
    }
    std::memcpy(Keys.Data + driveIndex * KeyBytes, key, KeyBytes);
    Held[driveIndex] = true;
    return KeyClaim::Claimed;
}

void ForgetVaultKey(uint32_t driveIndex) {
    std::lock_guard<std::mutex> guard(KeysLock);
    if (Keys.Data != nullptr && driveIndex < DriveCount) {
        Wipe(Keys.Data + driveIndex * KeyBytes, KeyBytes);
        Held[driveIndex] = false;
    }
}

} // namespace tv::standin
