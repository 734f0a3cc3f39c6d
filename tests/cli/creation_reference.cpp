#include "creation_reference.h"

#include "support/test_support.h"

#include "format/new_header.h"
#include "platform/platform.h"
#include "vault/cipher.h"
#include "vault/create_vault.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tv::test {

std::vector<uint8_t> CreateDiskBytes(const std::filesystem::path& scratch,
                                     const std::u16string& password, uint64_t diskSize,
                                     const ::oracle::Key& vaultKey,
                                     const std::array<uint8_t, 64>& salt,
                                     const std::u16string& vaultId) {
    uint8_t header[VaultHeaderSize];
    StartVaultHeader(header);
    auto* h = reinterpret_cast<VaultHeader*>(header);
    std::memcpy(h->VaultKey, vaultKey.data(), sizeof h->VaultKey);
    std::memcpy(h->Salt, salt.data(), sizeof h->Salt);
    uint8_t id[VaultIdTextBytes] = {};
    for (size_t i = 0; i < vaultId.size() && 2 * i + 1 < sizeof id; ++i) {
        id[2 * i] = uint8_t(vaultId[i] & 0xFF);
        id[2 * i + 1] = uint8_t(vaultId[i] >> 8);
    }
    VaultCipherContext* context = AllocCipherContext();
    EXPECT_NE(context, nullptr);
    if (context == nullptr) {
        return {};
    }
    uint8_t passwordKey[PasswordKeyLength];
    FinishVaultHeader(header, diskSize, id, reinterpret_cast<const uint8_t*>(password.data()),
                      uint32_t(2 * password.size()), passwordKey, context);

    // CreateDisk's own steps on the file: sized, header written, data area filled.
    const std::u16string wide = TempDir::WidePath(scratch);
    HANDLE file = CreateFileW(reinterpret_cast<const WCHAR*>(wide.c_str()), GENERIC_WRITE, 0,
                              nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    bool ok = file != INVALID_HANDLE_VALUE;
    if (ok) {
        LARGE_INTEGER end;
        end.QuadPart = LONGLONG(diskSize + VaultDataOffset);
        DWORD written = 0;
        ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
             SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
             WriteFile(file, header, sizeof header, &written, nullptr) &&
             FillDataArea(file, diskSize + VaultDataOffset, context) == 0;
        CloseHandle(file);
    }
    FreeCipherContext(context);
    EXPECT_TRUE(ok) << "the library's fill of the data area failed";
    std::vector<uint8_t> bytes = ReadFileBytes(scratch);
    std::filesystem::remove(scratch);
    return bytes;
}

} // namespace tv::test
