// The driver queries and the driver connection, against a device that the
// test scripts on the socket protocol.
#include "support/driver/scripted_device.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "driver_records.h"
#include "platform/posix/test_controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

using namespace tv::test;
using Reply = ScriptedDevice::Reply;

namespace {

// What the scripted driver answers.
struct Script {
    uint8_t isVault = 1;
    uint8_t isMounted = 0;
    uint8_t driveIndex = 0;
    uint32_t pathLength = 6;
    std::vector<uint8_t> path = {'a', 0, 'b', 0, 'c', 0};
    uint32_t failCode = 0; // this control code fails
};

class Queries : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
        WriteFileBytes(dir_.file("vault"), VaultShapedFile(2048));
        WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(2560, 7));
        device_ = std::make_unique<ScriptedDevice>(
            ScriptedDevice::Handler([this](uint32_t code, std::vector<uint8_t>& b, uint32_t&) {
                std::lock_guard<std::mutex> lock(scriptLock_);
                if (code == script_.failCode) {
                    return Reply::Failure;
                }
                switch (code) {
                case IOCTL_VAULT_IS_DRIVE_VAULT:
                    b[1] = script_.isVault;
                    break;
                case IOCTL_VAULT_FILE_STATUS:
                    b[0] = script_.driveIndex;
                    b[1] = script_.isMounted;
                    break;
                case IOCTL_VAULT_FROM_DRIVE_LETTER:
                    PutLe32(b.data() + 4, script_.pathLength);
                    std::copy(script_.path.begin(), script_.path.end(), b.begin() + 8);
                    break;
                }
                return Reply::Success;
            }));
    }
    void TearDown() override {
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
    }
    Script& script() { return script_; }

    TempDir dir_;
    std::mutex scriptLock_;
    Script script_;
    std::unique_ptr<ScriptedDevice> device_;
};

} // namespace

TEST_F(Queries, IsDriveVaultAnswersWithTheDriversByte) {
    EXPECT_EQ(IsDriveVault('a'), 0); // lower case: the driver is not asked
    EXPECT_EQ(device_->connectionsAccepted(), 0u);
    for (uint8_t byte : {0, 1, 2, 255}) {
        script().isVault = byte;
        EXPECT_EQ(IsDriveVault('Q'), byte);
    }
    auto requests = device_->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, 0x22000cu);
    std::vector<uint8_t> expected(12, 0);
    expected[0] = 'Q' - 'A';
    EXPECT_EQ(requests.back().input, expected);
    script().failCode = IOCTL_VAULT_IS_DRIVE_VAULT;
    EXPECT_EQ(IsDriveVault('Q'), 0);
}

TEST_F(Queries, FileStatusRowsAndOutParameters) {
    const std::u16string vault = dir_.widePath("vault"), plain = dir_.widePath("plain");
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    auto reset = [&] {
        mounted = 0xEE;
        letter = char(0xEE);
    };

    EXPECT_EQ(GetVaultFileStatus(nullptr, &mounted, &letter), TV_STATUS_BAD_PATH);
    EXPECT_EQ(GetVaultFileStatus(W(Repeat(u'x', 16000)), &mounted, &letter), TV_STATUS_BAD_PATH);
    EXPECT_EQ(mounted, 0xEE);
    EXPECT_EQ(GetVaultFileStatus(W(Repeat(u'x', 15999)), &mounted, &letter),
              TV_STATUS_NOT_A_VAULT); // passes length
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, 0);

    reset();
    EXPECT_EQ(GetVaultFileStatus(W(plain), nullptr, nullptr),
              TV_STATUS_NOT_A_VAULT); // vault test comes first
    EXPECT_EQ(GetVaultFileStatus(W(vault), nullptr, nullptr), TV_STATUS_NOTHING_ASKED);
    EXPECT_EQ(device_->connectionsAccepted(), 0u);

    script().isMounted = 0;
    EXPECT_EQ(GetVaultFileStatus(W(vault), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, char(255));

    script().isMounted = 7;
    script().driveIndex = 3;
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 7); // as the driver wrote it
    EXPECT_EQ(letter, 'D');
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault), nullptr, &letter), TV_STATUS_OK);
    EXPECT_EQ(letter, 'D');

    // The request carries the path with its terminator and its length.
    auto request = device_->requests().back();
    EXPECT_EQ(request.code, 0x220010u);
    ASSERT_EQ(request.input.size(), tv::test::FileStatusRecordBytes);
    EXPECT_EQ(request.input[1], 0);
    EXPECT_EQ(Le16(&request.input[2]), int(vault.size() * 2));
    EXPECT_EQ(0, std::memcmp(request.input.data() + 4, vault.c_str(), (vault.size() + 1) * 2));

    script().failCode = IOCTL_VAULT_FILE_STATUS;
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault), &mounted, &letter), TV_STATUS_REQUEST_FAILED);
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, char(255));

    reset();
    tv::testcontrols::FailNth(tv::testcontrols::Op::HeapAlloc, 1);
    EXPECT_EQ(GetVaultFileStatus(W(vault), &mounted, &letter), TV_STATUS_NO_MEMORY);
    EXPECT_EQ(mounted, 0xEE);
    EXPECT_EQ(letter, char(0xEE));
}

TEST_F(Queries, VaultFromDriveLetterRows) {
    uint8_t buffer[16];
    uint32_t length = 0xEEEE;
    auto call = [&](char letter, uint8_t* b, uint32_t size) {
        length = 0xEEEE;
        std::memset(buffer, 0xCC, sizeof buffer);
        return GetVaultFromDriveLetter(letter, b, size, &length);
    };
    EXPECT_EQ(call('a', buffer, 16), TV_FROM_LETTER_BAD_LETTER);
    EXPECT_EQ(length, 0u);

    script().isVault = 0;
    EXPECT_EQ(call('C', buffer, 16), TV_FROM_LETTER_NO_VAULT);
    EXPECT_EQ(length, 0u);
    script().isVault = 1;
    script().failCode = IOCTL_VAULT_IS_DRIVE_VAULT;
    EXPECT_EQ(call('C', buffer, 16), TV_FROM_LETTER_NO_VAULT);

    script().failCode = IOCTL_VAULT_FROM_DRIVE_LETTER;
    EXPECT_EQ(call('C', buffer, 16), TV_FROM_LETTER_REQUEST_FAILED);
    EXPECT_EQ(length, 0u);
    script().failCode = 0;

    EXPECT_EQ(call('C', nullptr, 16), TV_FROM_LETTER_NO_BUFFER);
    EXPECT_EQ(length, 0xEEEEu); // answered, but nothing written
    EXPECT_EQ(call('C', buffer, 0), TV_FROM_LETTER_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(call('C', buffer, 5), TV_FROM_LETTER_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 0xCC);

    EXPECT_EQ(call('C', buffer, 6), TV_FROM_LETTER_OK);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(0, std::memcmp(buffer, "a\0b\0c\0", 6));
    EXPECT_EQ(buffer[6], 0xCC); // no terminator added

    auto request = device_->requests().back();
    EXPECT_EQ(request.code, 0x220014u);
    ASSERT_EQ(request.input.size(), tv::test::FromLetterRecordBytes);
    EXPECT_EQ(request.input[0], 'C' - 'A');

    tv::testcontrols::FailNth(tv::testcontrols::Op::HeapAlloc, 1);
    EXPECT_EQ(call('C', buffer, 16), TV_FROM_LETTER_NO_MEMORY);
    EXPECT_EQ(length, 0xEEEEu);
}

TEST_F(Queries, ReplyClaimingMorePathThanItsRecordIsAFailedRequest) {
    script().pathLength = tv::test::FromLetterPathBytes + 1;
    std::vector<uint8_t> big(70000, 0xCC);
    uint32_t length = 0xEEEE;
    EXPECT_EQ(GetVaultFromDriveLetter('C', big.data(), uint32_t(big.size()), &length),
              TV_FROM_LETTER_REQUEST_FAILED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(big[0], 0xCC);

    script().pathLength = tv::test::FromLetterPathBytes; // the whole record is still inside it
    script().path.assign(tv::test::FromLetterPathBytes, 0x5A);
    EXPECT_EQ(GetVaultFromDriveLetter('C', big.data(), uint32_t(big.size()), &length),
              TV_FROM_LETTER_OK);
    EXPECT_EQ(length, 65544u);
    EXPECT_EQ(big[65543], 0x5A);
    EXPECT_EQ(big[tv::test::FromLetterPathBytes], 0xCC);
}

TEST_F(Queries, DriveSizeNeedsTheDriverButAsksItNothing) {
    uint64_t size = 0xEE;
    EXPECT_EQ(GetVaultDriveSize(nullptr, &size), 0);
    EXPECT_EQ(GetVaultDriveSize(W(dir_.widePath("vault")), nullptr), 0);
    EXPECT_EQ(GetVaultDriveSize(W(dir_.widePath("plain")), &size), 0);
    EXPECT_EQ(size, 0xEEu);
    EXPECT_EQ(GetVaultDriveSize(W(dir_.widePath("vault")), &size), 1);
    EXPECT_EQ(size, 2048u);
    EXPECT_TRUE(device_->waitForOpenConnections(1));
    EXPECT_EQ(device_->requestCount(), 0u);
}

TEST_F(Queries, OneConnectionServesEveryCall) {
    for (int i = 0; i < 5; ++i) {
        IsDriveVault('A');
    }
    script().failCode = IOCTL_VAULT_IS_DRIVE_VAULT; // a failed request keeps the handle
    IsDriveVault('A');
    script().failCode = 0;
    EXPECT_EQ(IsDriveVault('A'), 1);
    EXPECT_TRUE(device_->waitForOpenConnections(1));
    EXPECT_EQ(device_->connectionsAccepted(), 1u);
    EXPECT_EQ(device_->requestCount(), 7u);
}

TEST_F(Queries, RacingFirstOpensLeaveOneHandle) {
    for (int round = 0; round < 5; ++round) {
        CloseDriverDevice();
        ASSERT_TRUE(device_->waitForOpenConnections(0));
        RunTogether(16, [] { EXPECT_EQ(IsDriveVault('B'), 1); });
        EXPECT_TRUE(device_->waitForOpenConnections(1)) << "round " << round;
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
        for (int i = 0; i < 2; ++i) {
            const uint64_t before = tv::testcontrols::CallCount(tv::testcontrols::Op::CreateFileW);
            c.call();
            EXPECT_EQ(tv::testcontrols::CallCount(tv::testcontrols::Op::CreateFileW) - before,
                      c.opens);
        }
    }
    EXPECT_TRUE(tv::testcontrols::Notifications().empty());
}
