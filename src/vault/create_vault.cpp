// Creating a new vault file: header first, then the whole data area.
#include "create_vault.h"

#include "tarnvault.h"

#include "../base/scope_exit.h"
#include "../base/stream_path.h"
#include "../base/wipe.h"
#include "../format/data_area.h"
#include "../format/new_header.h"
#include "file_start.h"
#include "key_wrap.h"
#include "password_rules.h"
#include "../format/vault_header.h"
#include "wide_string.h"

namespace {

constexpr uint64_t MinDiskSize = TV_MIN_DISK_SIZE; // two sectors
static_assert(VaultSectorSize == TV_SECTOR_SIZE, "the sector size callers are told");
constexpr uint64_t MaxFileOffset = 0x7FFFFFFFFFFFFFFFull;

} // namespace

uint32_t FillDataArea(HANDLE file, uint64_t fileSize, const VaultCipherContext* context) {
    LARGE_INTEGER position;
    position.QuadPart = LONGLONG(VaultDataOffset);
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) {
        return TV_CREATE_CANNOT_CREATE_OR_WRITE;
    }
    const uint64_t sectors = (fileSize - VaultDataOffset + VaultSectorSize - 1) / VaultSectorSize;
    uint8_t sector[VaultSectorSize];
    for (uint64_t k = 0; k < sectors; ++k) {
        MakeZeroSectors(sector, k, 1, context);
        DWORD written = 0;
        if (!WriteFile(file, sector, sizeof sector, &written, nullptr) ||
            written != sizeof sector) {
            return TV_CREATE_CANNOT_CREATE_OR_WRITE;
        }
    }
    return TV_CREATE_OK;
}

uint32_t CreateVaultFile(const WCHAR* vaultPath, const WCHAR* password, uint64_t diskSize) {
    if (diskSize % VaultSectorSize != 0) {
        return TV_CREATE_BAD_SIZE;
    }
    uint8_t header[VaultHeaderSize];
    StartVaultHeader(header);

    VaultCipherContext* context = nullptr;
    bool headerLocked = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    ScopeExit cleanup([&] {
        WipeObject(header);
        FreeCipherContext(context);
        if (headerLocked) {
            VirtualUnlock(header, sizeof header);
        }
        // Still open only after a failure to size the file or write its
        // header: leave an empty file rather than a half-made vault.
        if (file != INVALID_HANDLE_VALUE) {
            if (RewindFile(file)) {
                SetEndOfFile(file); // best effort: the status already says what failed
            }
            CloseHandle(file);
        }
    });

    if (vaultPath == nullptr) {
        return TV_CREATE_NO_PATH;
    }
    if (password == nullptr) {
        return TV_CREATE_NO_PASSWORD;
    }
    if (IsPasswordTooShort(password)) {
        return TV_CREATE_PASSWORD_TOO_SHORT;
    }
    if (IsPasswordTooLong(password)) {
        return TV_CREATE_PASSWORD_TOO_LONG;
    }
    if (IsPathTooLong(vaultPath)) {
        return TV_CREATE_PATH_TOO_LONG;
    }
    if (diskSize < MinDiskSize) {
        return TV_CREATE_BAD_SIZE;
    }

    VirtualLock(header, sizeof header); // not tested: the header works unlocked too
    headerLocked = true;
    // BuildVaultHeader answers in this function's own table.
    uint32_t status = BuildVaultHeader(header, password, diskSize, &context);
    if (status != BuildOk) {
        return status;
    }

    // A vault made in a stream would hide in another file and vanish with
    // any copy that keeps only the file's data: it is refused, like a file
    // that cannot be created.
    if (NamesFileStream(vaultPath)) {
        return TV_CREATE_CANNOT_CREATE_OR_WRITE;
    }
    file = CreateFileW(vaultPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return TV_CREATE_CANNOT_CREATE_OR_WRITE;
    }
    // A device (NUL, CON, COM1) opens whatever the disposition and keeps
    // nothing written to it: no vault can be made there.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        return TV_CREATE_CANNOT_CREATE_OR_WRITE;
    }
    if (diskSize > MaxFileOffset - VaultDataOffset) {
        return TV_CREATE_CANNOT_SET_SIZE;
    }
    const uint64_t fileSize = diskSize + VaultDataOffset;
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(fileSize);
    if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        return TV_CREATE_CANNOT_SET_SIZE;
    }
    if (!RewindFile(file)) {
        return TV_CREATE_CANNOT_SET_SIZE;
    }
    // A header cut short would leave a file that looks made but never opens.
    DWORD written = 0;
    if (!WriteFile(file, header, sizeof header, &written, nullptr) || written != sizeof header) {
        return TV_CREATE_CANNOT_WRITE_HEADER;
    }
    // A header that may not have reached the disk is not written: the file
    // is cut to empty like any other header failure.
    if (!FlushFileBuffers(file)) {
        return TV_CREATE_CANNOT_WRITE_HEADER;
    }

    status = FillDataArea(file, fileSize, context);
    CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    return status;
}
