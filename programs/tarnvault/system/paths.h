// Files by path, as the system sees them: whether one is there, its full
// name, what it holds on disk, whether it could be written, removing it.
// One implementation per system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tv::cli {

enum class Entry { Missing, Present, Unknown };
Entry PathEntry(const std::u16string& path);
bool RemoveFile(const std::u16string& path);
// The path as the driver must get it: absolute, and for an existing file on
// Linux with its links resolved, so that every command names a mounted
// vault the same way. The path as given when that cannot be done.
std::u16string FullPath(const std::u16string& path);
// How many bytes of the file the file system holds (its allocated blocks;
// on Windows read from a handle that asks no access, so that a file its
// writer holds without sharing can be looked at). Nothing when the file
// cannot be looked at.
std::optional<uint64_t> StoredBytes(const std::u16string& path);
// Whether the file could be opened for writing: false on a read-only file
// system or without write permission.
bool FileWritable(const std::u16string& path);

} // namespace tv::cli
