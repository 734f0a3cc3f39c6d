// The vault file a driver request names, opened by the calling process
// itself and handed to the driver with the request (SCM_RIGHTS): the driver
// runs as root for every user, so it acts on what the caller could open, in
// the caller's own mount namespace, root and credentials, never on the path.
// A mount's file is opened for reading and writing (for reading with a
// read-only mount), a status query's for reading: only a caller who may read
// the file learns whether it is mounted. Every open is non-blocking, so a
// FIFO or a terminal never holds the caller. The path stays in the record: it is
// what the driver gives back to the vault's owner.
//
// Header-only, so that the tests' raw clients send what the library sends.
#pragma once

#include "../../base/utf8.h"
#include "driver_records.h"

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tv::platform {

// The path bytes of a request that names a file, or false for any other
// request (or one too short to hold its record).
inline bool RequestPathBytes(uint32_t code, const void* input, uint32_t size, const uint8_t** path,
                             uint32_t* length, int* flags) {
    const uint8_t* bytes = static_cast<const uint8_t*>(input);
    if (input == nullptr) {
        return false;
    }
    if (code == IOCTL_VAULT_MOUNT && size >= sizeof(MountRequest)) {
        MountRequest head;
        std::memcpy(&head, bytes, offsetof(MountRequest, Path));
        *path = bytes + offsetof(MountRequest, Path);
        *length = head.PathLength;
        *flags = (head.Options & MountReadOnly) != 0 ? O_RDONLY : O_RDWR;
        return *length <= MaxPathBytes;
    }
    if (code == IOCTL_VAULT_FILE_STATUS && size >= sizeof(VaultFileStatusQuery)) {
        uint16_t pathLength;
        std::memcpy(&pathLength, bytes + offsetof(VaultFileStatusQuery, PathLength), 2);
        *path = bytes + offsetof(VaultFileStatusQuery, Path);
        *length = pathLength;
        *flags = O_RDONLY;
        return *length <= MaxPathBytes;
    }
    return false;
}

// The descriptor to send with the request, or -1: none is needed, or the
// caller cannot open the file (the driver then answers as for a file it
// cannot find). Opened close-on-exec and non-blocking.
inline int OpenRequestFile(uint32_t code, const void* input, uint32_t size) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    int flags = 0;
    if (!RequestPathBytes(code, input, size, &bytes, &length, &flags) || length == 0 ||
        length % 2 != 0) {
        return -1;
    }
    std::u16string wide(length / 2, u'\0');
    std::memcpy(wide.data(), bytes, length);
    std::string path;
    if (wide.find(u'\0') != std::u16string::npos || !::Utf16ToUtf8(wide, path)) {
        return -1; // no valid text: it names no file
    }
    return open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

} // namespace tv::platform
