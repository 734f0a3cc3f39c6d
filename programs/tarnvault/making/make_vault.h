// create's own making of a vault file: the header and the sectors that the
// library's CreateDisk makes, from key material drawn the same way, but
// with the processor's AES wherever the processor has it and the sectors
// made and written in large batches on every core.
#pragma once

#include <cstdint>
#include <string>

namespace tv::cli {

struct MadeVault {
    // In CreateDisk's table: 0, or what failed (no memory, no randomness,
    // the file not created or not written, its size not set, the header not
    // written).
    uint32_t Status;
    bool Made; // the file was created, and is left behind
};

// Makes the file, never over an existing one, sized to hold the disk; then
// writes the data area and flushes it, then the header and flushes it, so
// that no file looks like a vault before its sectors are on the disk. On a
// failure once the file is made it is left behind for the caller to remove
// (empty when its size could not be set).
MadeVault MakeVaultFile(const std::u16string& path, const char16_t* password, uint64_t diskSize);

} // namespace tv::cli
