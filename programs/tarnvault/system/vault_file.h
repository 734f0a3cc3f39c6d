// The vault file that create and resize write themselves: made new (never
// over a file) or opened for writing, written at offsets in large pieces,
// flushed, cut. One implementation per system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::cli {

// A descriptor on Linux, a handle on Windows; Open is false when none.
struct VaultFile {
    intptr_t Handle = -1;
    bool Open() const { return Handle != -1; }
};

// Makes the file, never over an existing one, for writing only and shared
// with nobody on Windows (as the library makes a vault file). Files made
// between BeginPrivateFiles and EndPrivateFiles are their owner's alone. A
// name that opens a device rather than a file is refused (and closed).
VaultFile CreateNewVaultFile(const std::u16string& path);
// Opens an existing file for reading and writing.
VaultFile OpenVaultFileForWriting(const std::u16string& path);

// Sets the file's length; the bytes not yet written read as zeros.
bool SetVaultFileLength(const VaultFile& file, uint64_t length);
// Writes all of `data` at `offset`.
bool WriteVaultFileAt(const VaultFile& file, const uint8_t* data, size_t length, uint64_t offset);
// Flushes what was written to the disk.
bool FlushVaultFile(const VaultFile& file);
void CloseVaultFile(VaultFile& file);

} // namespace tv::cli
