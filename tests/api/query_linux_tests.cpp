// The query cases only the Linux build can make: replies at the edge of the
// path record, which only a scripted device gives; first opens racing on a
// device that counts its connections; and every call with no device at all,
// counted through the platform layer's test controls.
#include "scripted_query_device.h"

#include "support/driver/device_folder.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "platform/posix/test_controls.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tv::test;

namespace {

class ScriptedQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
        WriteFileBytes(dir_.file("vault"), VaultShapedFile(2048));
    }
    void TearDown() override {
        // Runs before device_ is destroyed, so the library lets go of its connection while the
        // device is still there to see it close.
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
    }

    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("vault");
    ScriptedQueryDevice device_;
};

} // namespace

TEST_F(ScriptedQueries, ReplyClaimingMorePathThanItsRecordIsAFailedRequest) {
    device_.Mount(vault_, u"", 'C');
    // Has to follow Mount, which resets both path and length. Six real bytes are sent with a
    // claimed length one above the record's room, 65545 against 65544.
    device_.ReplyWithPath({'a', 0, 'b', 0, 'c', 0}, tv::test::FromLetterPathBytes + 1);
    // Larger than the longest path a record can hold, so a refusal cannot come from the caller's
    // buffer being too small.
    std::vector<uint8_t> big(70000, 0xCC);
    uint32_t length = 0xEEEE;
    EXPECT_EQ(GetVaultFromDriveLetter('C', big.data(), uint32_t(big.size()), &length),
              TV_FROM_LETTER_REQUEST_FAILED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(big[0], 0xCC);

    // The whole record is still inside it.
    device_.ReplyWithPath(std::vector<uint8_t>(tv::test::FromLetterPathBytes, 0x5A),
                          tv::test::FromLetterPathBytes);
    EXPECT_EQ(GetVaultFromDriveLetter('C', big.data(), uint32_t(big.size()), &length),
              TV_FROM_LETTER_OK);
    EXPECT_EQ(length, 65544u);
    EXPECT_EQ(big[65543], 0x5A);
    // The path fills indexes 0 to 65543, so this is the first byte past it and must keep its fill.
    EXPECT_EQ(big[tv::test::FromLetterPathBytes], 0xCC);
}

TEST_F(ScriptedQueries, RacingFirstOpensLeaveOneHandle) {
    device_.Mount(vault_, u"", 'B');
    for (int round = 0; round < 5; ++round) {
        CloseDriverDevice();
        // Closes reach the device some time after the library makes them. Without this wait, the
        // previous round's connection could be mistaken for one of this round's.
        ASSERT_TRUE(device_.device().waitForOpenConnections(0));
        // All 16 threads start with no open handle, so several may connect at once; the next check
        // passes only when the extra connections have been closed again.
        RunTogether(16, [] { EXPECT_EQ(IsDriveVault('B'), 1); });
        EXPECT_TRUE(device_.device().waitForOpenConnections(1)) << "round " << round;
    }
}

TEST(NoDevice, EveryCallTriesToOpenAgain) {
    CloseDriverDevice();
    TempDir empty;
    DeviceFolderSetting devices(empty.path());
    WriteFileBytes(empty.file("vault"), VaultShapedFile(1024));
    const std::u16string vault = empty.widePath("vault");
    uint8_t mounted;
    char letter;
    uint32_t length;
    uint64_t size;
    struct {
        const char* name;
        std::function<void()> call;
        // GetVaultFileStatus opens the vault file and then tries the device, which makes 2.
        // GetVaultDriveSize makes only 1 because it gives up on the missing device before it opens
        // the file.
        uint64_t opens; // CreateFileW calls: the device's, and the vault file's
    } cases[] = {
        {"IsDriveVault", [] { EXPECT_EQ(IsDriveVault('A'), 0); }, 1},
        {"DismountDisk", [] { EXPECT_EQ(DismountDisk('A', 0), 2u); }, 1},
        {"GetVaultFromDriveLetter",
         [&] { EXPECT_EQ(GetVaultFromDriveLetter('a', nullptr, 0, &length), 1u); }, 1},
        {"GetVaultDriveSize", [&] { EXPECT_EQ(GetVaultDriveSize(W(vault), &size), 0); }, 1},
        {"GetVaultFileStatus",
         [&] { EXPECT_EQ(GetVaultFileStatus(W(vault), &mounted, &letter), 1u); }, 2},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second pass must cost as many opens as the first, which shows that a failed open is
        // not remembered.
        for (int i = 0; i < 2; ++i) {
            // The counter keeps running across calls, so each call is measured by the difference.
            const uint64_t before = tv::testcontrols::CallCount(tv::testcontrols::Op::CreateFileW);
            c.call();
            EXPECT_EQ(tv::testcontrols::CallCount(tv::testcontrols::Op::CreateFileW) - before,
                      c.opens);
        }
    }
    EXPECT_TRUE(tv::testcontrols::Notifications().empty());
}
