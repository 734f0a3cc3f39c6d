// Resource failures while mounting and changing passwords, through the
// platform layer's fault injection, and what freed memory still holds.
#include "support/probes/armed_fault.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "platform/posix/test_controls.h"
#include "vault/key_wrap.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

using namespace tv::test;
using tv::testcontrols::Op;

namespace {

const std::u16string First = U16("first password"), Second = U16("second password");

struct FaultCase {
    const char* name;
    // Which operation fails and at which call, counted from 1. A third number cuts that call short
    // after so many bytes instead of failing it outright.
    ArmedFault fault;
    uint32_t expected;
};

class SecretFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
        ASSERT_EQ(CreateDisk(W(vault_), W(First), 2048, 0), TV_CREATE_OK);
        original_ = ReadFileBytes(dir_.file("v.tv"));
        // Taken after CreateDisk and with the device closed. TearDown closes the device again
        // before comparing, so a block that goes with an open handle is not taken for a leak.
        live_ = tv::testcontrols::LiveHeapBlocks();
    }
    void TearDown() override {
        tv::testcontrols::ResetControls();
        CloseDriverDevice();
        EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), live_) << "a heap block was left live";
    }
    // No freed block holds the password, the password key or the vault key.
    void ExpectNoSecretsFreed(const std::u16string& password) {
        // original_ was read before any password change, so First opens this copy even after the
        // vault has moved to another password. Unlocking works in place and leaves the plain vault
        // key in the copy, ready for the search below.
        std::vector<uint8_t> header(original_.begin(), original_.begin() + HeaderLength);
        ASSERT_EQ(UnlockVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(First.c_str())),
                  0u);
        uint8_t passwordKey[32];
        DeriveVaultKey(reinterpret_cast<const WCHAR*>(password.c_str()),
                       original_.data() + field::Salt, passwordKey);
        auto freed = tv::testcontrols::FreedBlocks();
        // Without this, a test that forgot to turn recording on would pass with nothing searched.
        ASSERT_FALSE(freed.empty());
        for (const auto& block : freed) {
            EXPECT_FALSE(Contains(block, reinterpret_cast<const uint8_t*>(password.data()),
                                  password.size() * 2));
            // Searching for 16 bytes also finds a block that holds only the first half of the
            // 32-byte key.
            EXPECT_FALSE(Contains(block, passwordKey, 16));
            EXPECT_FALSE(Contains(block, header.data() + field::VaultKey, 16));
        }
    }

    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_;
    size_t live_ = 0;
    StandinDriver driver_{LastRequests::Kept}; // the tests read the bytes sent
};

} // namespace

TEST_F(SecretFaults, MountResourceFailures) {
    // The numbers count calls within one mount, so they fix its order: the vault file is opened
    // first and the device third, and the heap serves the header copy, the cipher context and the
    // request in turn. Adding an open, a read or an allocation to the mount shifts these cases.
    const FaultCase cases[] = {
        {"no memory for the header copy", {Op::HeapAlloc, 1}, TV_MOUNT_BAD_LETTER_OR_NO_MEMORY},
        {"no memory for the cipher context", {Op::HeapAlloc, 2}, TV_MOUNT_BAD_LETTER_OR_NO_MEMORY},
        {"no memory for the mount request", {Op::HeapAlloc, 3}, TV_MOUNT_BAD_LETTER_OR_NO_MEMORY},
        {"header read fails", {Op::ReadFile, 2}, TV_MOUNT_NO_PATH_OR_READ_FAILED},
        {"header read cut short", {Op::ReadFile, 2, 204}, TV_MOUNT_NO_PATH_OR_READ_FAILED},
        {"vault file cannot be opened", {Op::CreateFileW, 1}, TV_MOUNT_CANNOT_OPEN},
        {"driver cannot be opened", {Op::CreateFileW, 3}, TV_MOUNT_NO_DRIVER},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A device handle still open from an earlier case would take away the third CreateFileW
        // call, and the last fault would not strike.
        CloseDriverDevice();
        Arm(c.fault);
        EXPECT_EQ(MountDisk(W(vault_), W(First), 'K', 0), c.expected);
    }
    tv::testcontrols::ResetControls();
    // Each failure comes before the mount request goes out, so the driver has not seen a single
    // one.
    EXPECT_EQ(driver_.Counters()->Requests[StandinFunctionMount], 0u);
}

TEST_F(SecretFaults, MountRequestIsFreedWithoutThePassword) {
    tv::testcontrols::RecordFreedBlocks(true);
    ASSERT_EQ(MountDisk(W(vault_), W(First), 'K', 0), TV_MOUNT_OK);
    auto freed = tv::testcontrols::FreedBlocks();
    bool sawRequest = false;
    for (const auto& block : freed) {
        // The request is recognised by its size alone. It must be zero throughout, not just where
        // the password was, and sawRequest keeps the test from passing when no such block was
        // freed.
        if (block.size() == tv::test::MountRecordBytes) {
            sawRequest = true;
            EXPECT_EQ(block, std::vector<uint8_t>(tv::test::MountRecordBytes, 0));
        }
    }
    EXPECT_TRUE(sawRequest);
    ExpectNoSecretsFreed(First);
    // The driver saw the password: it was sent, then wiped.
    auto last = driver_.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_TRUE(
        Contains(last->second, reinterpret_cast<const uint8_t*>(First.data()), First.size() * 2));
    tv::testcontrols::RecordFreedBlocks(false);
    ASSERT_EQ(DismountDisk('K', 0), TV_DISMOUNT_OK);
}

TEST_F(SecretFaults, ChangeResourceFailures) {
    // As in the mount table, the numbers follow the order of calls within one change. The device
    // is the third file opened and the fourth is the vault file again, this time for writing, so a
    // new call earlier in the change moves the cases after it.
    const FaultCase cases[] = {
        {"no memory for the header buffer", {Op::HeapAlloc, 2}, TV_CHANGE_NO_MEMORY},
        {"no memory to open the header", {Op::HeapAlloc, 3}, TV_CHANGE_CANNOT_READ_HEADER},
        {"no memory to wrap it again", {Op::HeapAlloc, 4}, TV_CHANGE_NO_MEMORY},
        {"header read fails", {Op::ReadFile, 3}, TV_CHANGE_CANNOT_READ_HEADER},
        {"header read cut short", {Op::ReadFile, 3, 100}, TV_CHANGE_CANNOT_READ_HEADER},
        {"write-back fails", {Op::WriteFile, 1}, TV_CHANGE_CANNOT_WRITE_HEADER},
        {"write-back cut short", {Op::WriteFile, 1, 170}, TV_CHANGE_CANNOT_WRITE_HEADER},
        {"write-back cut short inside the key block",
         {Op::WriteFile, 1, 180},
         TV_CHANGE_CANNOT_WRITE_HEADER},
        {"seek before the write-back fails",
         {Op::SetFilePointer, 2},
         TV_CHANGE_CANNOT_WRITE_HEADER},
        {"flush after the write-back fails",
         {Op::FlushFileBuffers, 1},
         TV_CHANGE_CANNOT_WRITE_HEADER},
        {"file cannot be opened for writing", {Op::CreateFileW, 4}, TV_CHANGE_CANNOT_OPEN},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        CloseDriverDevice(); // so that every case opens the device as its third file
        Arm(c.fault);
        EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), c.expected);
        tv::testcontrols::ResetControls();
        // Whatever failed, the vault still opens with its current password.
        EXPECT_EQ(ReadFileBytes(dir_.file("v.tv")), original_);
    }
}

TEST_F(SecretFaults, ChangeFreesNoSecret) {
    tv::testcontrols::RecordFreedBlocks(true);
    ASSERT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_OK);
    // Both passwords pass through memory during a change, so the same freed blocks are searched
    // once for each, along with the key derived from it and the vault key.
    ExpectNoSecretsFreed(First);
    ExpectNoSecretsFreed(Second);
}
