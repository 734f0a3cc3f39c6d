// Arbitrary bytes as a vault file, through recognition, the disk size query,
// and a password change (which unlocks the header, then wraps it again)
// against a scripted driver that reports the vault as not mounted.
// Recognition is checked against the rule as the file format states it, the
// unlock against the independent decoder; a refused change must leave the
// file byte for byte as it was, an accepted one may change only the
// enciphered part of the key block, and the decoder must open the result
// with the new password to the same vault key.
#include "fuzz_check.h"
#include "support/driver/scripted_device.h"
#include "support/test_support.h"
#include "support/decode/vault_oracle.h"

#include "api/driver.h"
#include "base/scope_exit.h"
#include "driver_records.h"
#include "platform/posix/test_controls.h"
#include "vault/key_wrap.h"

#include <cstring>
#include <memory>

using namespace tv::test;

namespace {

const std::u16string Password = U16("fuzz password");
const std::u16string NewPassword = U16("another fuzz password");

struct Fixture {
    TempDir dir;
    std::u16string path = dir.widePath("vault");
    ScriptedDevice device{
        ScriptedDevice::Handler([](uint32_t code, std::vector<uint8_t>& buffer, uint32_t&) {
            if (code != IOCTL_VAULT_FILE_STATUS) {
                return ScriptedDevice::Reply::Failure;
            }
            buffer[1] = 0; // IsMounted
            return ScriptedDevice::Reply::Success;
        })};
    Fixture() { device.keepRequests(false); }
};

// Recognition as the file format gives it.
bool ShouldRecognise(const std::vector<uint8_t>& file, uint64_t* diskSize) {
    if (file.size() < 97 || Le32(file.data()) != 0x4E524154 || file[4] != 1 ||
        Le32(file.data() + 5) != 205) {
        return false;
    }
    *diskSize = Le64(file.data() + 9);
    // DiskSize + 512 as a true sum, not one taken modulo 2^64.
    return *diskSize <= UINT64_MAX - 512 && file.size() == *diskSize + 512;
}

uint32_t UnlockStatusOf(const oracle::Decoded& decoded) {
    if (decoded.error.empty()) {
        return UnlockOk;
    }
    if (decoded.error.find("wrong password") != std::string::npos) {
        return UnlockWrongPassword;
    }
    if (decoded.error.find("disk size copy") != std::string::npos) {
        return UnlockSizeMismatch;
    }
    return UINT32_MAX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    // The input ends with the device's connection closed and its server
    // gone, so that nothing this input made is still held when it ends.
    const ScopeExit settled([] {
        CloseDriverDevice();
        fixture.device.settle();
    });
    const std::vector<uint8_t> file(data, data + size);
    WriteFileBytes(fixture.dir.file("vault"), file);
    const TvChar16* path = W(fixture.path);

    uint64_t expectedSize = 0;
    const bool vault = ShouldRecognise(file, &expectedSize);
    uint8_t version = 0xEE;
    uint32_t headerSize = 0xEEEEEEEE;
    uint64_t diskSize = 0xEEEEEEEEEEEEEEEE;
    const uint8_t answer = IsFileVault(path, &version, &headerSize, &diskSize);
    FUZZ_CHECK(answer == (vault ? 1 : 0));
    if (vault) {
        FUZZ_CHECK(version == 1 && headerSize == 205 && diskSize == expectedSize);
    } else {
        FUZZ_CHECK(version == 0xEE && headerSize == 0xEEEEEEEE && diskSize == 0xEEEEEEEEEEEEEEEE);
    }
    uint64_t querySize = 0xEEEEEEEEEEEEEEEE;
    FUZZ_CHECK(GetVaultDriveSize(path, &querySize) == answer);
    FUZZ_CHECK(querySize == (vault ? expectedSize : 0xEEEEEEEEEEEEEEEE));
    if (!vault) {
        FUZZ_CHECK(ChangeVaultPassword(path, W(Password), W(NewPassword)) == TV_CHANGE_NOT_A_VAULT);
        FUZZ_CHECK(ReadFileBytes(fixture.dir.file("vault")) == file);
        return 0;
    }

    // The change unlocks the header first: its answer, against the decoder's.
    const oracle::Decoded decoded = oracle::DecodeVault(file, Password);
    const uint32_t unlocked = UnlockStatusOf(decoded);
    const uint32_t changed = ChangeVaultPassword(path, W(Password), W(NewPassword));
    const std::vector<uint8_t> after = ReadFileBytes(fixture.dir.file("vault"));
    if (changed != TV_CHANGE_OK) {
        FUZZ_CHECK(changed == (unlocked == UnlockWrongPassword ? TV_CHANGE_WRONG_PASSWORD
                                                               : TV_CHANGE_CANNOT_READ_HEADER));
        FUZZ_CHECK(after == file);
        return 0;
    }
    FUZZ_CHECK(unlocked == UnlockOk);
    FUZZ_CHECK(after.size() == file.size());
    FUZZ_CHECK(SameBytes(after.data(), file.data(), 161));
    FUZZ_CHECK(SameBytes(after.data() + 193, file.data() + 193, file.size() - 193));
    const oracle::Decoded reopened = oracle::DecodeVault(after, NewPassword);
    FUZZ_CHECK(reopened.error.empty());
    FUZZ_CHECK(reopened.vaultKey == decoded.vaultKey && reopened.diskSize == decoded.diskSize);
    return 0;
}
