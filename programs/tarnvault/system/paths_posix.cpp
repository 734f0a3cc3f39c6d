/*
 * Answers path questions through POSIX calls, converting UTF-16 names to UTF-8 first.
 */
#include "paths.h"

#include "text/text.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace tv::cli {

Entry PathEntry(const std::u16string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as present.
    if (lstat(Narrow(path).c_str(), &info) == 0) {
        return Entry::Present;
    }
    // ENOTDIR means a parent is a plain file, so nothing can exist there.
    return errno == ENOENT || errno == ENOTDIR ? Entry::Missing : Entry::Unknown;
}

bool RemoveFile(const std::u16string& path) {
    return unlink(Narrow(path).c_str()) == 0;
}

std::u16string FullPath(const std::u16string& path) {
    // realpath allocates the result, freed below, and fails for a missing file, which returns the
    // path unchanged.
    char* resolved = realpath(Narrow(path).c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::u16string out;
    const bool converted = Utf8ToUtf16(resolved, out);
    std::free(resolved);
    return converted ? out : path;
}

std::optional<uint64_t> StoredBytes(const std::u16string& path) {
    struct stat info {};
    if (stat(Narrow(path).c_str(), &info) != 0) {
        return std::nullopt;
    }
    // A sparse file of 1 MB with 8 blocks gives 4096.
    return uint64_t(info.st_blocks) * 512u; // st_blocks counts 512-byte units
}

bool FileWritable(const std::u16string& path) {
    std::string file;
    return Utf16ToUtf8(path, file) && access(file.c_str(), W_OK) == 0;
}

} // namespace tv::cli
