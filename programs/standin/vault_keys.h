// The vault keys of the served disks, to tell one vault by what unlocks it:
// a vault whose key a served disk already has is the same vault, whatever
// its header's other bytes say (an edited vault id, a copy, the file seen
// through another file system). The keys stay in locked memory that no
// core dump and no child gets, are compared in constant time, and are wiped
// when their letter lets go.
#pragma once

#include <cstdint>

namespace tv::standin {

enum class KeyClaim : uint8_t {
    Claimed,  // the letter holds the key now
    Served,   // another letter serves the same key (*letter)
    NoMemory, // no locked memory could be had
};

// Claims the key for the letter, unless another letter has it.
KeyClaim ClaimVaultKey(uint32_t driveIndex, const uint8_t key[32], uint32_t* letter);

// Wipes the letter's key; a letter without one is left as it is.
void ForgetVaultKey(uint32_t driveIndex);

} // namespace tv::standin
