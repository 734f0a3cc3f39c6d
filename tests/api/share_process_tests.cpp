// Share modes with another process holding the vault file, as Windows would
// answer, and two processes changing one vault's password at once.
#include "support/process/helper_process.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/decode/vault_file.h"

#include "api/driver.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace tv::test;

namespace {

const std::u16string First = U16("first shared password");

class ShareProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice(); // a handle to an earlier test's stand-in
        ASSERT_EQ(CreateDisk(W(vault_), W(First), 2048, 0), TV_CREATE_OK);
        original_ = ReadFileBytes(dir_.file("v.tv"));
    }
    HelperProcess Hold(DWORD access, DWORD share) {
        return HelperProcess(TV_SHARE_HOLDER, {"hold", dir_.file("v.tv").string(),
                                               std::to_string(access), std::to_string(share)});
    }

    void TearDown() override { CloseDriverDevice(); }

    StandinDriver driver_;
    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_;
};

} // namespace

TEST_F(ShareProcesses, AWriterThatSharesReadAndWrite) {
    HelperProcess holder = Hold(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_EQ(holder.ReadLine(), "opened");
    // Mounting opens the file sharing read access only, which the writer's
    // access conflicts with; recognition shares everything.
    EXPECT_EQ(MountDisk(W(vault_), W(First), 'S', 0), TV_MOUNT_CANNOT_OPEN);
    EXPECT_EQ(IsFileVault(W(vault_), nullptr, nullptr, nullptr), 1);
    uint64_t size = 0;
    EXPECT_EQ(GetVaultDriveSize(W(vault_), &size), 1);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(U16("never applied"))),
              TV_CHANGE_CANNOT_OPEN);
    EXPECT_EQ(driver_.Counters()->SuccessfulMounts, 0u);
    holder.Finish();
    EXPECT_EQ(ReadFileBytes(dir_.file("v.tv")), original_);
    // The holder is gone, and with it its marks.
    ASSERT_EQ(MountDisk(W(vault_), W(First), 'S', 0), TV_MOUNT_OK);
    EXPECT_EQ(DismountDisk('S', 0), TV_DISMOUNT_OK);
}

TEST_F(ShareProcesses, AHolderThatSharesNothing) {
    HelperProcess holder = Hold(GENERIC_READ, 0);
    ASSERT_EQ(holder.ReadLine(), "opened");
    EXPECT_EQ(IsFileVault(W(vault_), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(MountDisk(W(vault_), W(First), 'S', 0), TV_MOUNT_CANNOT_OPEN);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(U16("never applied"))),
              TV_CHANGE_NOT_A_VAULT);
    holder.Finish();
    EXPECT_EQ(IsFileVault(W(vault_), nullptr, nullptr, nullptr), 1);
}

TEST_F(ShareProcesses, AReaderThatSharesEverythingStandsInNoOnesWay) {
    HelperProcess holder =
        Hold(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_EQ(holder.ReadLine(), "opened");
    ASSERT_EQ(MountDisk(W(vault_), W(First), 'S', 0), TV_MOUNT_OK);
    EXPECT_EQ(DismountDisk('S', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(U16("applied password"))), TV_CHANGE_OK);
}

// Each process opens the header with the first password and wraps it under
// its own. Whether the two changes overlap (the second open is refused: 4)
// or follow each other (the second finds the first password wrong: 8),
// exactly one succeeds and the vault opens with the winner's password.
TEST_F(ShareProcesses, TwoProcessesChangingThePasswordAtOnce) {
    const std::u16string mine[2] = {U16("password of the first"), U16("password of the second")};
    constexpr int Rounds = 12;
    int overlapped = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(dir_.file("v.tv"), original_);
        const std::string path = dir_.file("v.tv").string();
        HelperProcess a(TV_SHARE_HOLDER,
                        {"change", path, "first shared password", "password of the first"});
        HelperProcess b(TV_SHARE_HOLDER,
                        {"change", path, "first shared password", "password of the second"});
        a.Send('g');
        b.Send('g');
        const std::string results[2] = {a.ReadLine(), b.ReadLine()};
        ASSERT_EQ(std::count(std::begin(results), std::end(results), "0"), 1)
            << results[0] << " " << results[1];
        const int winner = results[0] == "0" ? 0 : 1;
        const std::string& loser = results[1 - winner];
        EXPECT_TRUE(loser == "4" || loser == "8") << loser;
        overlapped += loser == "4" ? 1 : 0;

        const std::vector<uint8_t> file = ReadFileBytes(dir_.file("v.tv"));
        EXPECT_TRUE(OpensWith(file, mine[winner]));
        EXPECT_FALSE(OpensWith(file, mine[1 - winner]));
        EXPECT_FALSE(OpensWith(file, First));
        ASSERT_EQ(file.size(), original_.size());
        for (size_t i = 0; i < file.size(); ++i) {
            if (i < 161 || i > 192) {
                ASSERT_EQ(file[i], original_[i]) << "byte " << i;
            }
        }
    }
    std::printf("password change races: %d of %d rounds overlapped\n", overlapped, Rounds);
}
