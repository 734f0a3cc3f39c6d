/*
 * RecordsFile lays the head and the vault records end to end in a memfd, and ReadRecords checks
 * that layout on the other side, copies it out and erases it. Reading therefore works once: a
 * second read of the same memfd finds no valid head.
 */
#include "handover_records.h"

#include "base/wipe.h"

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::standin::handover {

bool Say(const char* what) {
    std::fprintf(stderr, "tarnvault-standin: %s\n", what);
    return false;
}

int RecordsFile(const HandoverHead& head, const std::vector<HandedVault>& vaults) {
    const size_t bytes = sizeof(head) + vaults.size() * sizeof(HandedVault);
    const int fd = memfd_create("tarnvault-handover", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    void* map = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) {
        map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // A refused lock, for instance over the process's limit on locked memory, fails the whole call
    // before any key is written.
    if (map == MAP_FAILED || mlock(map, bytes) != 0) {
        if (map != MAP_FAILED) {
            munmap(map, bytes);
        }
        close(fd);
        return -1;
    }
    std::memcpy(map, &head, sizeof(head));
    // With no vault the vector's data may be null, which memcpy must not be given; the file is
    // then the 24-byte head alone.
    if (!vaults.empty()) {
        std::memcpy(static_cast<uint8_t*>(map) + sizeof(head), vaults.data(),
                    vaults.size() * sizeof(HandedVault));
    }
    munlock(map, bytes);
    munmap(map, bytes);
    // Writing is left unsealed because ReadRecords needs a writable shared mapping to wipe the
    // keys. The fixed size means that no page can vanish under a reader's mapping.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool ReadRecords(const std::vector<int>& fds, HandoverHead* head,
                 std::vector<HandedVault>* vaults) {
    struct stat records;
    bool readable = fds.size() >= FixedDescriptors && fds[0] >= 0 && fds[1] >= 0 &&
                    fstat(fds[1], &records) == 0 && size_t(records.st_size) >= sizeof(*head);
    void* map = MAP_FAILED;
    const size_t bytes = readable ? size_t(records.st_size) : 0;
    if (readable) {
        map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[1], 0);
        readable = map != MAP_FAILED && mlock(map, bytes) == 0;
    }
    if (readable) {
        std::memcpy(head, map, sizeof(*head));
        // Count is bounded before it enters the size sums. For a Count of 3, the file must hold
        // the head and exactly 3 records, and fds must have 2 + 2 * 3 = 8 entries.
        readable = head->Magic == HandoverMagic && head->Version == HandoverVersion &&
                   head->HeadBytes == sizeof(HandoverHead) &&
                   head->VaultBytes == sizeof(HandedVault) && head->Count <= DriveCount &&
                   bytes == sizeof(*head) + head->Count * sizeof(HandedVault) &&
                   fds.size() == FixedDescriptors + DescriptorsPerVault * head->Count;
    }
    if (readable) {
        vaults->resize(head->Count);
        mlock(vaults->data(), vaults->size() * sizeof(HandedVault));
        std::memcpy(vaults->data(), static_cast<uint8_t*>(map) + sizeof(*head),
                    vaults->size() * sizeof(HandedVault));
    }
    // Runs for refused records too, so whatever could be mapped is erased whether or not it was
    // accepted.
    if (map != MAP_FAILED) {
        Wipe(map, bytes); // the keys are nowhere but here from now on
        munlock(map, bytes);
        munmap(map, bytes);
    }
    return readable;
}

} // namespace tv::standin::handover
