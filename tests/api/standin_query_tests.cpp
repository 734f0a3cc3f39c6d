// The driver queries against the build's driver stand-in, on both builds:
// under Wine this is where the queries meet the product's own Win32 calls.
// Replies the stand-in would not give by itself (other IsVault and
// IsMounted bytes, failed requests, an over-long path) are scripted through
// its controls. Running out of heap (statuses 9) needs the Linux layer's
// fault injection and is tested with the scripted device on Linux only.
#include "support/driver/settled_handles.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "driver_records.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tv::test;

namespace {

const std::u16string Password = U16("query test password");
constexpr char Letter = 'D';

class StandinQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        ASSERT_EQ(CreateDisk(W(vault_), W(Password), 2048, 0), TV_CREATE_OK);
        WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(2560, 7));
    }
    void TearDown() override {
        DismountDisk(Letter, 1);
        CloseDriverDevice();
    }

    uint32_t Requests(uint32_t function) { return driver_.Counters()->Requests[function]; }
    void Mount() { ASSERT_EQ(MountDisk(W(vault_), W(Password), Letter, 0), 0u); }

    StandinDriver driver_{LastRequests::Kept}; // the file status test reads the bytes sent
    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv"), plain_ = dir_.widePath("plain");
};

} // namespace

TEST_F(StandinQueries, IsDriveVaultAnswersWithTheDriversByte) {
    EXPECT_EQ(IsDriveVault('d'), 0); // lower case: the driver is not asked
    EXPECT_EQ(Requests(StandinFunctionIsDriveVault), 0u);
    EXPECT_EQ(IsDriveVault(Letter), 0);
    Mount();
    EXPECT_EQ(IsDriveVault(Letter), 1);
    for (uint8_t byte : {0, 2, 255}) {
        ASSERT_TRUE(driver_.SetReplyByte(StandinFunctionIsDriveVault, 1, byte));
        EXPECT_EQ(IsDriveVault(Letter), byte); // as the driver wrote it
    }
    ASSERT_TRUE(driver_.FailNext(StandinFunctionIsDriveVault));
    EXPECT_EQ(IsDriveVault(Letter), 0);
    EXPECT_EQ(Requests(StandinFunctionIsDriveVault), 6u);
}

TEST_F(StandinQueries, FileStatusRowsAndOutParameters) {
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    auto reset = [&] {
        mounted = 0xEE;
        letter = char(0xEE);
    };
    EXPECT_EQ(GetVaultFileStatus(nullptr, &mounted, &letter), TV_STATUS_BAD_PATH);
    EXPECT_EQ(GetVaultFileStatus(W(Repeat(u'x', 16000)), &mounted, &letter), TV_STATUS_BAD_PATH);
    EXPECT_EQ(mounted, 0xEE);
    EXPECT_EQ(letter, char(0xEE));
    EXPECT_EQ(GetVaultFileStatus(W(Repeat(u'x', 15999)), &mounted, &letter),
              TV_STATUS_NOT_A_VAULT); // passes length
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, 0);
    EXPECT_EQ(GetVaultFileStatus(W(plain_), nullptr, nullptr),
              TV_STATUS_NOT_A_VAULT); // the vault test comes first
    EXPECT_EQ(GetVaultFileStatus(W(vault_), nullptr, nullptr), TV_STATUS_NOTHING_ASKED);
    EXPECT_EQ(Requests(StandinFunctionFileStatus), 0u);

    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, char(255));
    // The request carries the path with its terminator and its length.
    auto last = driver_.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, 0x220010u);
    const std::vector<uint8_t>& r = last->second;
    ASSERT_EQ(r.size(), tv::test::FileStatusRecordBytes);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(size_t(Le16(&r[2])), vault_.size() * 2);
    EXPECT_EQ(0, std::memcmp(r.data() + 4, vault_.c_str(), (vault_.size() + 1) * 2));

    Mount();
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_NE(mounted, 0);
    EXPECT_EQ(letter, Letter);
    ASSERT_TRUE(driver_.SetReplyByte(StandinFunctionFileStatus, 1, 7));
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 7); // the IsMounted byte as received
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), nullptr, &letter), TV_STATUS_OK);
    EXPECT_EQ(letter, Letter);

    ASSERT_TRUE(driver_.FailNext(StandinFunctionFileStatus));
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_REQUEST_FAILED);
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, char(255));
}

TEST_F(StandinQueries, VaultFromDriveLetterRows) {
    uint8_t buffer[512];
    uint32_t length = 0xEEEE;
    auto call = [&](char letter, uint8_t* b, uint32_t size) {
        length = 0xEEEE;
        std::memset(buffer, 0xCC, sizeof buffer);
        return GetVaultFromDriveLetter(letter, b, size, &length);
    };
    const uint32_t pathBytes = uint32_t(vault_.size() * 2);
    ASSERT_LE(pathBytes, sizeof buffer);

    EXPECT_EQ(call('d', buffer, sizeof buffer), 5u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), 3u); // nothing mounted
    EXPECT_EQ(length, 0u);
    Mount();
    ASSERT_TRUE(driver_.FailNext(StandinFunctionIsDriveVault));
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), 3u);
    EXPECT_EQ(length, 0u);
    ASSERT_TRUE(driver_.FailNext(StandinFunctionFromDriveLetter));
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), 2u);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(call(Letter, nullptr, sizeof buffer), 6u);
    EXPECT_EQ(length, 0xEEEEu); // answered, but nothing written
    EXPECT_EQ(call(Letter, buffer, 0), 7u);
    EXPECT_EQ(length, pathBytes);
    EXPECT_EQ(call(Letter, buffer, pathBytes - 1), 7u);
    EXPECT_EQ(buffer[0], 0xCC);

    EXPECT_EQ(call(Letter, buffer, pathBytes), 0u);
    EXPECT_EQ(length, pathBytes);
    EXPECT_EQ(0, std::memcmp(buffer, vault_.c_str(), pathBytes));
    EXPECT_EQ(buffer[pathBytes], 0xCC); // no terminator added

    // A reply claiming 64 KiB more path than its record holds is a failed request.
    ASSERT_TRUE(driver_.SetReplyByte(StandinFunctionFromDriveLetter, 6, 1));
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), 2u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xCC);
}

TEST_F(StandinQueries, DriveSizeNeedsTheDriverButAsksItNothing) {
    uint64_t size = 0xEE;
    EXPECT_EQ(GetVaultDriveSize(nullptr, &size), 0);
    EXPECT_EQ(GetVaultDriveSize(W(vault_), nullptr), 0);
    EXPECT_EQ(GetVaultDriveSize(W(plain_), &size), 0);
    EXPECT_EQ(size, 0xEEu);
    EXPECT_EQ(GetVaultDriveSize(W(vault_), &size), 1);
    EXPECT_EQ(size, 2048u);
    auto counters = driver_.Counters();
    ASSERT_TRUE(counters);
    for (uint32_t requests : counters->Requests) {
        EXPECT_EQ(requests, 0u);
    }
}

// Racing first opens are the life tests' (both builds) and the scripted
// device's (Linux).
TEST_F(StandinQueries, OneHandleServesEveryCall) {
    for (int i = 0; i < 5; ++i) {
        IsDriveVault('A');
    }
    ASSERT_TRUE(driver_.FailNext(StandinFunctionIsDriveVault)); // a failed request keeps it
    IsDriveVault('A');
    EXPECT_EQ(OpenHandlesSettled(driver_, 1), 1u);
    EXPECT_EQ(Requests(StandinFunctionIsDriveVault), 6u);
}
