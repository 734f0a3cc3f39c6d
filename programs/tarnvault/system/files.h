// Plain file operations of the tool, beside the library's: learning why a
// file cannot be used, reading and writing a vault's first sector (header
// backup), and keeping the files the tool makes private.
#pragma once

#include "line_input.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

enum class Access {
    Granted,
    Missing,  // no such file (or folder)
    Denied,   // permission denied
    ReadOnly, // a read-only file system, or a file marked read-only
    Folder,   // a folder where a file was expected
    Exists,   // a new file was to be made, and one is there
    Failed,   // any other failure
};

// Whether this user may open the file for reading, or for reading and writing.
Access FileAccess(const std::u16string& path, bool write);
// Whether this user may make a new file where the path names one.
Access FolderAccess(const std::u16string& path);
// The room this user has for a new file where the path names one, in bytes;
// none when it cannot be learnt.
std::optional<uint64_t> FreeRoom(const std::u16string& path);

// The file's size and its first bytes (at most `length`), read as a plain file.
struct FileStart {
    Access Result = Access::Failed;
    uint64_t Size = 0;
    std::vector<uint8_t> Bytes;
};
FileStart ReadFileStart(const std::u16string& path, size_t length);

// Makes a new file holding `bytes`, readable by its owner only, never over
// an existing file; flushed before it answers. On a failure no file is left.
Access WriteNewPrivateFile(const std::u16string& path, const std::vector<uint8_t>& bytes);
// Writes `bytes` over the start of an existing file and flushes it. The file
// must still be `size` bytes long when it is opened.
Access OverwriteFileStart(const std::u16string& path, const std::vector<uint8_t>& bytes,
                          uint64_t size);

// The first line of a file, without its LF or CRLF, read byte by byte so
// that no copy of it stays in a stream buffer. On LineResult::Failed,
// `access` says why the file could not be read.
LineResult ReadFirstLine(const std::u16string& path, char* buffer, size_t capacity, size_t& length,
                         Access& access);

// Whether users other than the owner may read the file (Linux: group or
// other read bits; Windows: not learnt, false).
bool ReadableByOthers(const std::u16string& path);

// Files made between these two calls are readable by their owner only
// (Linux: umask 077; Windows: the folder's default access list holds).
void BeginPrivateFiles();
void EndPrivateFiles();

} // namespace tv::cli
