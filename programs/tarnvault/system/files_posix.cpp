/*
 * Answers the tool's file questions with POSIX calls. Paths arrive as UTF-16 and go through Narrow
 * before a system call sees them, and failures come back as Access values, mostly through
 * FromErrno, which needs errno before another call replaces it. Reads and writes work on a
 * descriptor opened here and closed before the method returns, with WriteStart doing the writing
 * for both new and existing files. BeginPrivateFiles and EndPrivateFiles share the saved umask, so
 * they must be called as a pair.
 */
#include "files.h"
#include "line_reader.h"
#include "text/text.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tv::cli {

namespace {

Access FromErrno(int error) {
    switch (error) {
    case ENOENT:
    // A file stands where the path needs a folder, so nothing can exist below it.
    case ENOTDIR:
        return Access::Missing;
    case EACCES:
    case EPERM:
        return Access::Denied;
    case EROFS:
        return Access::ReadOnly;
    case EISDIR:
        return Access::Folder;
    default:
        return Access::Failed;
    }
}

std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at index 0 would leave an empty string, hence the root case: "/a.bin" gives "/",
    // "/srv/a.bin" gives "/srv", "a.bin" gives ".".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the bytes from offset 0 and flushes them to the disk.
bool WriteStart(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    // pwrite may take fewer bytes than offered: of 4096, a first call may store 1000, and the next
    // starts at offset 1000. An interrupted call is repeated; one that stores nothing ends the
    // loop as a failure.
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += size_t(n);
    }
    return fsync(fd) == 0;
}

// Holds one mask only: a second BeginPrivateFiles before the end would save 077 over the caller's
// own mask.
mode_t SavedMask = 0;

} // namespace

Access FileAccess(const std::u16string& path, bool write) {
    const std::string narrow = Narrow(path);
    struct stat info {};
    if (stat(narrow.c_str(), &info) != 0) {
        return FromErrno(errno);
    }
    // Asked before access(), which would grant a folder like any file.
    if (S_ISDIR(info.st_mode)) {
        return Access::Folder;
    }
    return access(narrow.c_str(), write ? R_OK | W_OK : R_OK) == 0 ? Access::Granted
                                                                   : FromErrno(errno);
}

std::optional<uint64_t> FreeRoom(const std::u16string& path) {
    struct statvfs room {};
    if (statvfs(Folder(Narrow(path)).c_str(), &room) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for root and counts in f_frsize units: 1000 blocks of
    // 4096 give 4096000 bytes. Widening first keeps the product from overflowing a narrower type.
    return uint64_t(room.f_bavail) * uint64_t(room.f_frsize);
}

Access FolderAccess(const std::u16string& path) {
    const std::string folder = Folder(Narrow(path));
    // Adding a name to a folder takes both write and search permission on it.
    return access(folder.c_str(), W_OK | X_OK) == 0 ? Access::Granted : FromErrno(errno);
}

FileStart ReadFileStart(const std::u16string& path, size_t length) {
    FileStart start;
    const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        start.Result = FromErrno(errno);
        return start;
    }
    struct stat info {};
    // open() accepts a folder for reading, so it has to be caught here.
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        start.Result = S_ISDIR(info.st_mode) ? Access::Folder : Access::Failed;
        close(fd);
        return start;
    }
    start.Size = uint64_t(info.st_size);
    start.Bytes.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, start.Bytes.data() + got, length - got, off_t(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            close(fd);
            start.Result = FromErrno(errno);
            start.Bytes.clear();
            return start;
        }
        // The file is shorter than asked: with length 4096 and 1000 bytes there, Bytes is cut to
        // 1000 and the result is still Granted.
        if (n == 0) {
            break;
        }
        got += size_t(n);
    }
    close(fd);
    start.Bytes.resize(got);
    start.Result = Access::Granted;
    return start;
}

Access WriteNewPrivateFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    const std::string narrow = Narrow(path);
    // O_EXCL makes the existence test and the creation one step, and the mode applies from
    // creation, so the file is not open to others even briefly.
    const int fd = open(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? Access::Exists : FromErrno(errno);
    }
    const bool ok = WriteStart(fd, bytes);
    // Some file systems report a failed write only at close, so its result counts too.
    const bool closed = close(fd) == 0;
    if (!ok || !closed) {
        // O_EXCL proved that the file is this call's own, so removing it takes nobody else's.
        unlink(narrow.c_str());
        return Access::Failed;
    }
    return Access::Granted;
}

Access OverwriteFileStart(const std::u16string& path, const std::vector<uint8_t>& bytes,
                          uint64_t size) {
    const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return FromErrno(errno);
    }
    struct stat info {};
    // Checked on the open descriptor before the first byte is written, so a file of another size
    // is left as it was.
    if (fstat(fd, &info) != 0 || uint64_t(info.st_size) != size) {
        close(fd);
        return Access::Failed;
    }
    const bool ok = WriteStart(fd, bytes);
    return close(fd) == 0 && ok ? Access::Granted : Access::Failed;
}

LineResult ReadFirstLine(const std::u16string& path, char* buffer, size_t capacity, size_t& length,
                         Access& access) {
    length = 0;
    const int fd = open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        access = FromErrno(errno);
        return LineResult::Failed;
    }
    const LineResult result = ReadDescriptorLine(fd, buffer, capacity, length);
    // errno is read before close(), which could change it.
    access = result == LineResult::Failed ? FromErrno(errno) : Access::Granted;
    close(fd);
    return result;
}

bool ReadableByOthers(const std::u16string& path) {
    struct stat info {};
    return stat(Narrow(path).c_str(), &info) == 0 && (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

void BeginPrivateFiles() {
    // The mask belongs to the whole process, so files other threads make meanwhile are affected
    // too. A file asked for with 0666 comes out as 0600.
    SavedMask = umask(077);
}

void EndPrivateFiles() {
    umask(SavedMask);
}

} // namespace tv::cli
