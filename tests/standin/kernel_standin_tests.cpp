// The kernel-mode stand-in under Wine: reached through \\.\TARNDISK with
// CreateFileW and DeviceIoControl, as the library reaches the real driver.
#include "driver_records.h"
#include "platform/platform.h"
#include "standin_control.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

HANDLE OpenDevice() {
    return CreateFileW(L"\\\\.\\TARNDISK", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

class KernelStandin : public ::testing::Test {
  protected:
    HANDLE device = INVALID_HANDLE_VALUE;
    tv::test::TempDir temp;

    void SetUp() override {
        device = OpenDevice();
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        ASSERT_TRUE(Call(IOCTL_STANDIN_RESET, nullptr, 0));
    }
    // SetUp may have failed to open the device, and TearDown runs all the same.
    void TearDown() override {
        if (device != INVALID_HANDLE_VALUE) {
            CloseHandle(device);
        }
    }

    // True means just that the driver answered: a refused mount is answered too, and gives its
    // reason in Status. Codes without a record pass null and size 0.
    bool Call(DWORD code, void* buffer, DWORD size, DWORD* returned = nullptr) {
        DWORD count = 0;
        const BOOL ok = DeviceIoControl(device, code, buffer, size, buffer, size, &count, nullptr);
        if (returned != nullptr) {
            *returned = count;
        }
        return ok != FALSE;
    }

    StandinCounters Counters() {
        StandinCounters counters{};
        DWORD returned = 0;
        EXPECT_TRUE(Call(IOCTL_STANDIN_READ_COUNTERS, &counters, sizeof(counters), &returned));
        EXPECT_EQ(returned, sizeof(counters));
        return counters;
    }

    uint8_t IsVault(uint8_t index) {
        DriveVaultQuery query{};
        query.DriveIndex = index;
        EXPECT_TRUE(Call(IOCTL_VAULT_IS_DRIVE_VAULT, &query, sizeof(query)));
        return query.IsVault;
    }

    // Both lengths are in bytes, two a unit, and leave out the terminator. The path's terminator
    // is copied although it is not counted; the password's is not copied. The reply overwrites the
    // record, and Status is read from there.
    int32_t Mount(uint8_t index, const std::wstring& path, const std::wstring& password) {
        auto request = std::make_unique<MountRequest>();
        std::memset(request.get(), 0, sizeof(MountRequest));
        request->DriveIndex = index;
        request->PathLength = uint16_t(path.size() * 2);
        std::memcpy(request->Path, path.c_str(), (path.size() + 1) * 2);
        request->PasswordLength = uint16_t(password.size() * 2);
        std::memcpy(request->Password, password.c_str(), password.size() * 2);
        request->Marker = 1;
        request->HeaderSize = 205;
        EXPECT_TRUE(Call(IOCTL_VAULT_MOUNT, request.get(), sizeof(MountRequest)));
        return request->Status;
    }

    std::wstring MakeVault(const char* name, const std::wstring& password) {
        const std::u16string wide = temp.widePath(name);
        const std::wstring path(wide.begin(), wide.end());
        EXPECT_EQ(CreateDisk(path.c_str(), password.c_str(), 64 * 1024, 0), TV_CREATE_OK);
        return path;
    }
};

TEST_F(KernelStandin, CountsHandlesAndRequests) {
    // The device is shared, so other handles may be open; the test compares with this count
    // instead of expecting exactly one.
    const uint32_t before = Counters().OpenHandles;
    EXPECT_GE(before, 1u);
    HANDLE second = OpenDevice();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Counters().OpenHandles, before + 1);
    CloseHandle(second);
    EXPECT_EQ(Counters().OpenHandles, before);

    EXPECT_EQ(IsVault(2), 0);
    EXPECT_EQ(IsVault(30), 0);
    EXPECT_FALSE(
        Call(CTL_CODE(FILE_DEVICE_UNKNOWN, 7, METHOD_BUFFERED, FILE_ANY_ACCESS), nullptr, 0));
    const auto counters = Counters();
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 2u);
    // Function 7 is unknown, so its failed request counts in slot 0; index 30, past Z, counted as
    // an ordinary query that answers 0.
    EXPECT_EQ(counters.Requests[0], 1u);
}

TEST_F(KernelStandin, ScriptedFaultsReachTheLibrarysCalls) {
    StandinFaultRecord fail{StandinFunctionIsDriveVault};
    ASSERT_TRUE(Call(IOCTL_STANDIN_FAIL_NEXT, &fail, sizeof(fail)));
    DriveVaultQuery query{};
    EXPECT_FALSE(Call(IOCTL_VAULT_IS_DRIVE_VAULT, &query, sizeof(query)));

    // Byte 1 of the reply is IsVault, forced to 2 for one request. The next one answers 0 again.
    StandinReplyByteRecord reply{StandinFunctionIsDriveVault, 1, 2, {}};
    ASSERT_TRUE(Call(IOCTL_STANDIN_SET_REPLY_BYTE, &reply, sizeof(reply)));
    EXPECT_EQ(IsDriveVault('B'), 2); // through the library's own DeviceIoControl
    EXPECT_EQ(IsDriveVault('B'), 0);
    // The failed request counts as a fired fault, the replaced byte does not, hence 1 for two
    // armed records.
    EXPECT_EQ(Counters().FaultsFired, 1u);
}

TEST_F(KernelStandin, MountChecksThePasswordItself) {
    const std::wstring password = L"kernel password";
    const std::wstring vault = MakeVault("k.tv", password);
    // Differs from the real password in the case of its last letter alone.
    EXPECT_EQ(Mount(10, vault, L"kernel passworD"), StandinWrongPassword);
    const std::u16string missing = temp.widePath("missing.tv");
    EXPECT_EQ(Mount(10, std::wstring(missing.begin(), missing.end()), password), StandinNotVault);
    EXPECT_EQ(IsVault(10), 0);
    EXPECT_EQ(Mount(10, vault, password), StandinOk);
    EXPECT_EQ(Mount(11, vault, password), StandinAlreadyMounted);
    EXPECT_EQ(IsVault(10), 1);

    auto query = std::make_unique<VaultFromDriveLetterQuery>();
    std::memset(query.get(), 0, sizeof(*query));
    query->DriveIndex = 10;
    DWORD returned = 0;
    ASSERT_TRUE(Call(IOCTL_VAULT_FROM_DRIVE_LETTER, query.get(), sizeof(*query), &returned));
    EXPECT_EQ(returned, sizeof(*query));
    // A length in bytes, so twice the units of the path, without a terminator.
    ASSERT_EQ(query->PathLength, vault.size() * 2);
    EXPECT_EQ(std::memcmp(query->Path, vault.c_str(), query->PathLength), 0);

    DismountRequest dismount{};
    dismount.DriveIndex = 10;
    ASSERT_TRUE(Call(IOCTL_VAULT_DISMOUNT, &dismount, sizeof(dismount)));
    EXPECT_EQ(dismount.Status, 0u);
    EXPECT_EQ(IsVault(10), 0);
}

TEST_F(KernelStandin, LibraryMountsAndDismountsThroughIt) {
    const std::wstring password = L"library password";
    const std::wstring vault = MakeVault("lib.tv", password);
    EXPECT_EQ(MountDisk(vault.c_str(), password.c_str(), 'M', 0x5A), TV_MOUNT_OK);
    uint8_t mounted = 0;
    char letter = 0;
    EXPECT_EQ(GetVaultFileStatus(vault.c_str(), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 1);
    EXPECT_EQ(letter, 'M');

    // Room for the header and a whole mount record. The code found is that of the file status
    // query, the library's last vault request; reading it here does not replace it.
    std::vector<uint8_t> last(sizeof(StandinLastRequest) + sizeof(MountRequest), 0);
    ASSERT_TRUE(Call(IOCTL_STANDIN_LAST_REQUEST, last.data(), DWORD(last.size())));
    EXPECT_EQ(tv::test::Le32(last.data()), IOCTL_VAULT_FILE_STATUS);

    EXPECT_EQ(DismountDisk('M', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(DismountDisk('M', 0),
              TV_DISMOUNT_REFUSED); // the stand-in refuses: nothing is mounted
    EXPECT_EQ(Counters().SuccessfulMounts, 1u);
}

} // namespace
