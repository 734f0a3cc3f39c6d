// With no vault disk driver: each driver-using export gives its own answer
// for an unreachable driver, and the file-only exports work as ever.
#include "support/driver/device_folder.h"
#include "support/probes/notification_watch.h"
#include "support/test_support.h"

#include "api/driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace tv::test;

namespace {

const std::u16string Good = U16("no driver password");

class NoDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        // Drops any handle an earlier test left open. The library keeps one handle across calls,
        // and with it still open the calls below would not have to open the device at all.
        CloseDriverDevice();
#if !defined(_WIN32)
        // An empty device folder: nothing plays the driver.
        deviceFolder_.emplace(devices_.path());
#endif
        ASSERT_EQ(CreateDisk(W(vault_), W(Good), 2048, 0), TV_CREATE_OK);
    }
    TempDir dir_, devices_;
#if !defined(_WIN32)
    // Optional because SetUp fills it only after the old handle is closed. Declared after
    // devices_, so it is destroyed before the folder it was given.
    std::optional<DeviceFolderSetting> deviceFolder_;
#endif
    const std::u16string vault_ = dir_.widePath("v.tv");
};

} // namespace

TEST_F(NoDriver, EachExportGivesItsUnreachableDriverResult) {
    NotificationWatch watch;
    // The second pass shows that a failed open leaves nothing behind that changes the next answer.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(MountDisk(W(vault_), W(Good), 'D', 0), TV_MOUNT_NO_DRIVER);
        // A wrong password is reported ahead of the missing driver, so the password is tested
        // against the file first.
        EXPECT_EQ(MountDisk(W(vault_), W(U16("wrong password")), 'D', 0), TV_MOUNT_WRONG_PASSWORD);
        EXPECT_EQ(DismountDisk('D', 0), TV_DISMOUNT_NO_DRIVER);
        EXPECT_EQ(IsDriveVault('D'), 0);

        uint8_t mounted = 0xEE;
        char letter = char(0xEE);
        EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_NO_DRIVER);
        EXPECT_EQ(mounted, 0xEE);
        EXPECT_EQ(letter, char(0xEE));

        uint32_t length = 0xEEEE;
        uint8_t buffer[8];
        EXPECT_EQ(GetVaultFromDriveLetter('D', buffer, sizeof buffer, &length),
                  TV_FROM_LETTER_NO_DRIVER);
        // With a driver present a lower-case letter is a bad letter; here the unreachable driver
        // is reported before the letter is judged.
        EXPECT_EQ(GetVaultFromDriveLetter('d', buffer, sizeof buffer, &length),
                  TV_FROM_LETTER_NO_DRIVER);
        EXPECT_EQ(length, 0xEEEEu);

        uint64_t size = 0xEE;
        EXPECT_EQ(GetVaultDriveSize(W(vault_), &size), 0);
        EXPECT_EQ(size, 0xEEu);

        // The right password is not enough: without the driver the library cannot tell whether the
        // vault is mounted, so it refuses the change.
        EXPECT_EQ(ChangeVaultPassword(W(vault_), W(Good), W(U16("a new password"))),
                  TV_CHANGE_MOUNT_STATE_UNKNOWN);
    }
    EXPECT_TRUE(watch.Broadcasts().empty());
    EXPECT_TRUE(watch.ShellNotices().empty());
    // The file is still a vault and still opens with its password.
    uint64_t size = 0;
    EXPECT_EQ(IsFileVault(W(vault_), nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, 2048u);
}
