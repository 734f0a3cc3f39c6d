/*
 * Carries out the vault file operations with plain descriptors, kept in the Handle field with -1
 * for none. Writes name their own offset, so they do not depend on a file position left by another
 * call.
 */
#include "vault_file.h"

#include "text/text.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::cli {

namespace {

int Fd(const VaultFile& file) {
    return int(file.Handle);
}

} // namespace

VaultFile CreateNewVaultFile(const std::u16string& path) {
    // Its owner's alone: anyone who can read a header can try passwords on it.
    const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return VaultFile{fd < 0 ? -1 : fd};
}

VaultFile OpenVaultFileForWriting(const std::u16string& path) {
    const int fd = open(Narrow(path).c_str(), O_RDWR | O_CLOEXEC);
    return VaultFile{fd < 0 ? -1 : fd};
}

bool SetVaultFileLength(const VaultFile& file, uint64_t length) {
    // The bound comes first because a length above INT64_MAX does not fit a signed off_t.
    return length <= uint64_t(INT64_MAX) && ftruncate(Fd(file), off_t(length)) == 0;
}

bool WriteVaultFileAt(const VaultFile& file, const uint8_t* data, size_t length, uint64_t offset) {
    while (length > 0) {
        const ssize_t wrote = pwrite(Fd(file), data, length, off_t(offset));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // Taking a zero count for progress would repeat the same write forever.
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        length -= size_t(wrote);
        offset += uint64_t(wrote);
    }
    return true;
}

bool FlushVaultFile(const VaultFile& file) {
    return fsync(Fd(file)) == 0;
}

void CloseVaultFile(VaultFile& file) {
    if (file.Open()) {
        close(Fd(file));
        // Once reset, a second call does nothing and cannot close a descriptor number the system
        // has since reused.
        file.Handle = -1;
    }
}

} // namespace tv::cli
