// The driver queries, one suite run against each device that can play the
// driver: the build's stand-in on both builds (under Wine this is where the
// queries meet the product's own Win32 calls), and on Linux a device the test
// scripts on the socket protocol. Replies a driver would not give by itself
// (other IsVault and IsMounted bytes, failed requests, an over-long path) are
// scripted through each device's controls; running out of heap needs the
// Linux layer's fault injection.
#include "query_device.h"

#include "support/test_support.h"

#include "api/driver.h"
#include "driver_records.h"
#if !defined(_WIN32)
#include "platform/posix/test_controls.h"
#endif

#include <gtest/gtest.h>

#include <cstring>

using namespace tv::test;

namespace {

const std::u16string Password = U16("query test password");
constexpr char Letter = 'D';

// Each test gets a fresh vault, a plain file that is not a vault, and a new device with nothing
// mounted. Tests call Mount themselves, so they can also check the answers given before it.
class Queries : public ::testing::TestWithParam<QueryDeviceKind> {
  protected:
    void SetUp() override {
        // The library's handle outlives a single test. One left from the previous test would
        // belong to a device that no longer exists and would upset the handle counts.
        CloseDriverDevice();
#if !defined(_WIN32)
        tv::testcontrols::ResetControls();
#endif
        ASSERT_EQ(CreateDisk(W(vault_), W(Password), 2048, 0), TV_CREATE_OK);
        WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(2560, 7));
        device_ = GetParam().make();
    }
    void TearDown() override {
        // Null when SetUp stopped at its failed assertion, since TearDown runs even then.
        if (device_) {
            device_->Dismount();
        }
        // Closes the library's handle before the device behind it is destroyed.
        CloseDriverDevice();
        device_.reset();
#if !defined(_WIN32)
        tv::testcontrols::ResetControls();
#endif
    }

    QueryDevice& device() {
        return *device_;
    }
    void Mount() {
        device_->Mount(vault_, Password, Letter);
    }

    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv"), plain_ = dir_.widePath("plain");
    std::unique_ptr<QueryDevice> device_;
};

std::string KindName(const ::testing::TestParamInfo<QueryDeviceKind>& info) {
    return info.param.name;
}

// A device added here runs through the whole suite; its name becomes part of the test names
// through KindName.
const QueryDeviceKind Kinds[] = {
    {"Standin", MakeStandinQueryDevice},
#if !defined(_WIN32)
    {"Scripted", MakeScriptedQueryDevice},
#endif
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Devices, Queries, ::testing::ValuesIn(Kinds), KindName);

TEST_P(Queries, IsDriveVaultAnswersWithTheDriversByte) {
    EXPECT_EQ(IsDriveVault('d'), 0); // lower case: the driver is not asked
    EXPECT_EQ(device().Requests(Query::IsDriveVault), 0u);
    if (auto opened = device().HandlesEverOpened()) {
        EXPECT_EQ(*opened, 0u);
    }
    EXPECT_EQ(IsDriveVault(Letter), 0);
    Mount();
    EXPECT_EQ(IsDriveVault(Letter), 1);
    // Byte 1 of the reply holds the answer. Values other than 0 and 1 show that the library passes
    // the byte on without turning it into a yes or no.
    for (uint8_t byte : {0, 2, 255}) {
        device().SetReplyByte(Query::IsDriveVault, 1, byte);
        EXPECT_EQ(IsDriveVault(Letter), byte); // as the driver wrote it
    }
    auto last = device().LastRequest();
    ASSERT_TRUE(last);
    // The usual Windows control code layout: device type 0x22 in the upper 16 bits and the
    // function number shifted left by two, so function 3 gives 0x220000 + 0x0c. Functions 4 and 5
    // end in 0x10 and 0x14 in the tests below.
    EXPECT_EQ(last->code, 0x22000cu);
    std::vector<uint8_t> expected(12, 0);
    // The request names the drive by index, so 'D' is sent as 3, and the other eleven bytes must
    // be zero.
    expected[0] = Letter - 'A';
    EXPECT_EQ(last->input, expected);
    device().FailNext(Query::IsDriveVault);
    EXPECT_EQ(IsDriveVault(Letter), 0);
    // One request before the mount, one after it, three with replaced bytes and one that failed.
    // The lower-case call adds none.
    EXPECT_EQ(device().Requests(Query::IsDriveVault), 6u);
}

TEST_P(Queries, FileStatusRowsAndOutParameters) {
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    auto reset = [&] {
        mounted = 0xEE;
        letter = char(0xEE);
    };
    EXPECT_EQ(GetVaultFileStatus(nullptr, &mounted, &letter), TV_STATUS_BAD_PATH);
    // 16000 units is the first length refused and 15999 the last accepted. A refused path leaves
    // the out parameters alone, while an accepted one has them cleared to 0 even though the file
    // is no vault.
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
    // Every call so far was settled from its arguments and the file, so the device was neither
    // asked nor opened.
    EXPECT_EQ(device().Requests(Query::FileStatus), 0u);
    if (auto opened = device().HandlesEverOpened()) {
        EXPECT_EQ(*opened, 0u);
    }

    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 0);
    // 255 stands for no letter. The library supplies it itself: the scripted device, for one,
    // answers with drive index 0, which would otherwise read as 'A'.
    EXPECT_EQ(letter, char(255));
    // The request carries the path with its terminator and its length.
    auto last = device().LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->code, 0x220010u);
    const std::vector<uint8_t>& r = last->input;
    ASSERT_EQ(r.size(), tv::test::FileStatusRecordBytes);
    EXPECT_EQ(r[1], 0);
    // The length counts bytes and leaves out the terminator, while the comparison below takes in
    // one more unit to prove that the terminator was sent too.
    EXPECT_EQ(size_t(Le16(&r[2])), vault_.size() * 2);
    EXPECT_EQ(0, std::memcmp(r.data() + 4, vault_.c_str(), (vault_.size() + 1) * 2));

    Mount();
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_NE(mounted, 0);
    EXPECT_EQ(letter, Letter);
    device().SetReplyByte(Query::FileStatus, 1, 7);
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 7); // the IsMounted byte as received
    reset();
    // One out parameter is enough; only when both are null is nothing asked.
    EXPECT_EQ(GetVaultFileStatus(W(vault_), nullptr, &letter), TV_STATUS_OK);
    EXPECT_EQ(letter, Letter);

    device().FailNext(Query::FileStatus);
    reset();
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_REQUEST_FAILED);
    // A failed request still writes the values for an unmounted vault, unlike a bad path, so
    // callers have to look at the result before trusting them.
    EXPECT_EQ(mounted, 0);
    EXPECT_EQ(letter, char(255));
}

TEST_P(Queries, VaultFromDriveLetterRows) {
    uint8_t buffer[512];
    uint32_t length = 0xEEEE;
    // Refills length and buffer before each call, so that a value the library did not write shows
    // up as 0xEEEE or 0xCC.
    auto call = [&](char letter, uint8_t* b, uint32_t size) {
        length = 0xEEEE;
        std::memset(buffer, 0xCC, sizeof buffer);
        return GetVaultFromDriveLetter(letter, b, size, &length);
    };
    const uint32_t pathBytes = uint32_t(vault_.size() * 2);
    ASSERT_LE(pathBytes, sizeof buffer);

    EXPECT_EQ(call('d', buffer, sizeof buffer), TV_FROM_LETTER_BAD_LETTER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), TV_FROM_LETTER_NO_VAULT); // nothing mounted
    EXPECT_EQ(length, 0u);
    Mount();
    // The library sends two requests here: first whether the drive is a vault, then for its path.
    // A failure of the first looks the same as no vault, and only a failure of the second is
    // reported as a failed request.
    device().FailNext(Query::IsDriveVault);
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), TV_FROM_LETTER_NO_VAULT);
    EXPECT_EQ(length, 0u);
    device().FailNext(Query::FromDriveLetter);
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), TV_FROM_LETTER_REQUEST_FAILED);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(call(Letter, nullptr, sizeof buffer), TV_FROM_LETTER_NO_BUFFER);
    EXPECT_EQ(length, 0xEEEEu); // answered, but nothing written
    // A buffer that is too small gets no partial path, but length then tells the caller how many
    // bytes to provide. One byte short is refused and the exact size is accepted.
    EXPECT_EQ(call(Letter, buffer, 0), TV_FROM_LETTER_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, pathBytes);
    EXPECT_EQ(call(Letter, buffer, pathBytes - 1), TV_FROM_LETTER_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], 0xCC);

    EXPECT_EQ(call(Letter, buffer, pathBytes), TV_FROM_LETTER_OK);
    EXPECT_EQ(length, pathBytes);
    EXPECT_EQ(0, std::memcmp(buffer, vault_.c_str(), pathBytes));
    EXPECT_EQ(buffer[pathBytes], 0xCC); // no terminator added
    auto last = device().LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->code, 0x220014u);
    ASSERT_EQ(last->input.size(), tv::test::FromLetterRecordBytes);
    EXPECT_EQ(last->input[0], Letter - 'A');

    // A reply claiming 64 KiB more path than its record holds is a failed request.
    device().SetReplyByte(Query::FromDriveLetter, 6, 1);
    // Byte 6 is the third byte of the little-endian length that starts at offset 4, so setting it
    // to 1 adds 65536. A 60-byte path would then claim 65596 bytes, more than the 65544 a record
    // has room for.
    EXPECT_EQ(call(Letter, buffer, sizeof buffer), TV_FROM_LETTER_REQUEST_FAILED);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], 0xCC);
}

TEST_P(Queries, DriveSizeNeedsTheDriverButAsksItNothing) {
    uint64_t size = 0xEE;
    EXPECT_EQ(GetVaultDriveSize(nullptr, &size), 0);
    EXPECT_EQ(GetVaultDriveSize(W(vault_), nullptr), 0);
    EXPECT_EQ(GetVaultDriveSize(W(plain_), &size), 0);
    EXPECT_EQ(size, 0xEEu);
    EXPECT_EQ(GetVaultDriveSize(W(vault_), &size), 1);
    EXPECT_EQ(size, 2048u);
    EXPECT_EQ(device().OpenHandlesSettled(1), 1u);
    // The size comes from the file alone, yet the call leaves one handle open, so the device is
    // opened without being sent a request.
    EXPECT_EQ(device().AllRequests(), 0u);
}

// Racing first opens are the life tests' (both builds) and the scripted
// device's (Linux).
TEST_P(Queries, OneHandleServesEveryCall) {
    Mount();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(IsDriveVault(Letter), 1);
    }
    device().FailNext(Query::IsDriveVault); // a failed request keeps the handle
    EXPECT_EQ(IsDriveVault(Letter), 0);
    EXPECT_EQ(IsDriveVault(Letter), 1);
    EXPECT_EQ(device().OpenHandlesSettled(1), 1u);
    if (auto opened = device().HandlesEverOpened()) {
        EXPECT_EQ(*opened, 1u);
    }
    // Five calls in the loop, the failed one and the one after it.
    EXPECT_EQ(device().Requests(Query::IsDriveVault), 7u);
}

#if !defined(_WIN32)
TEST_P(Queries, RunningOutOfHeapWritesNoOutParameter) {
    Mount();
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    // Armed after Mount, so the first allocation to fail is the query's own. Unlike a failed
    // request, running out of memory leaves both out parameters as they were.
    tv::testcontrols::FailNth(tv::testcontrols::Op::HeapAlloc, 1);
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_NO_MEMORY);
    EXPECT_EQ(mounted, 0xEE);
    EXPECT_EQ(letter, char(0xEE));

    uint8_t buffer[512];
    uint32_t length = 0xEEEE;
    tv::testcontrols::FailNth(tv::testcontrols::Op::HeapAlloc, 1);
    EXPECT_EQ(GetVaultFromDriveLetter(Letter, buffer, sizeof buffer, &length),
              TV_FROM_LETTER_NO_MEMORY);
    EXPECT_EQ(length, 0xEEEEu);
}
#endif
