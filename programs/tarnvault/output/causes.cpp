/*
 * Turns a file that cannot be used into an exit code and a sentence. WhyNotVault reads the file's
 * start, sorts it by how that access went, and only for a readable file compares the header's
 * fields with the file's length. NoAccessOutcome reads nothing: it words an access result its
 * caller already holds. Neither prints; the Outcome goes back to the caller.
 */
#include "causes.h"
#include "system/paths.h"
#include "text/exit_codes.h"
#include "text/text.h"

#include "format/vault_header.h"

#include <cstring>

namespace tv::cli {

Outcome WhyNotVault(const std::string& shown, const std::u16string& path) {
    const FileStart start = ReadFileStart(path, VaultRecognitionBytes);
    switch (start.Result) {
    case Access::Missing:
        return {ExitNotVault, shown + ": no such file"};
    case Access::Folder:
        return {ExitNotVault, shown + " is a folder, not a vault"};
    case Access::Denied:
        return {ExitNoAccess, "permission denied: " + shown + " cannot be read by this user"};
    case Access::Granted:
        break;
    default:
        return {ExitIo, shown + " cannot be read"};
    }
    VaultHeader header{};
    // Only the bytes before VaultId are needed and copied, so a file cut off inside the later
    // fields can still be recognised by its first ones.
    if (start.Bytes.size() >= offsetof(VaultHeader, VaultId)) {
        std::memcpy(&header, start.Bytes.data(), offsetof(VaultHeader, VaultId));
        if (header.Magic == VaultMagic && header.Version == VaultVersion &&
            header.HeaderSize == VaultHeaderSize &&
            !VaultFileSizeMatches(start.Size, header.DiskSize)) {
            // resize keeps the old header beside the vault until its grow is
            // complete: a longer file with it there is a grow cut short.
            const uint64_t length = header.DiskSize <= UINT64_MAX - VaultDataOffset
                                        ? header.DiskSize + VaultDataOffset
                                        : UINT64_MAX;
            // The first test must stay first: it keeps the unsigned subtraction from wrapping, and
            // a length held at UINT64_MAX can never pass it. With 512-byte sectors, a surplus of
            // 1536 bytes is three whole sectors and passes; one of 1000 bytes does not.
            if (start.Size > length && (start.Size - length) % VaultSectorSize == 0 &&
                PathEntry(path + u".resize-header") == Entry::Present) {
                return {ExitNotVault,
                        "an earlier grow of " + shown + " did not finish (the file is " +
                            std::to_string(start.Size) + " bytes, its header gives a disk of " +
                            std::to_string(header.DiskSize) + " bytes): tarnvault resize " + shown +
                            " --size SIZE puts it back at its old size and grows it to SIZE"};
            }
            // A DiskSize so large that adding the data offset would wrap is worded as "larger than
            // any file" instead of printing a small, false number.
            return {ExitNotVault,
                    shown + " has a vault header, but its size does not match it: the file is " +
                        std::to_string(start.Size) + " bytes, and a vault with a disk of " +
                        std::to_string(header.DiskSize) + " bytes is " +
                        (header.DiskSize <= UINT64_MAX - VaultDataOffset
                             ? std::to_string(header.DiskSize + VaultDataOffset) + " bytes"
                             : "larger than any file") +
                        " (was it cut short, or added to?)"};
        }
    }
    return {ExitNotVault, shown + " is not a vault"};
}

Outcome NoAccessOutcome(Access access, const std::string& shown, const std::string& what) {
    switch (access) {
    case Access::Denied:
        return {ExitNoAccess,
                "permission denied: " + shown + " cannot be written by this user, so " + what};
    case Access::ReadOnly:
        return {ExitNoAccess, shown +
                                  " is read-only (a read-only file system, or a file marked "
                                  "read-only), so " +
                                  what};
    // Results other than Denied and ReadOnly, a missing file among them, end here as an I/O
    // failure.
    default:
        return {ExitIo, shown + " cannot be opened for writing, so " + what};
    }
}

} // namespace tv::cli
