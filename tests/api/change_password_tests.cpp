// Changing a vault's password in place, with the build's driver stand-in
// answering whether the vault is mounted.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

using namespace tv::test;

namespace {

const std::u16string First = U16("first password"), Second = U16("second password");

// Each test starts from a new vault under First, with its bytes kept in original_, so a refused
// change can be shown to have left the file alone.
class PasswordChange : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        ASSERT_EQ(CreateDisk(W(vault_), W(First), 8192, 0), TV_CREATE_OK);
        original_ = ReadFileBytes(dir_.file("v.tv"));
    }
    void TearDown() override { CloseDriverDevice(); }
    std::vector<uint8_t> Now() { return ReadFileBytes(dir_.file("v.tv")); }

    TempDir dir_;
    // Declared after dir_, because members are initialised in declaration order and this one asks
    // dir_ for its path.
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_;
    StandinDriver driver_;
};

} // namespace

TEST_F(PasswordChange, PasswordsAreTestedInOrder) {
    // One unit outside each limit, 8 and 256.
    const std::u16string shortOne = Repeat(u'p', 7), longOne = Repeat(u'p', 257);
    // 14 units pass the length rules, so this one is refused only when the KeyBlock is opened.
    const std::u16string wrong = U16("wrong password");
    // Where both passwords are at fault, the expected number shows which test runs first: 13 for a
    // long current and a short new one, since both short tests come before both long tests. Plain
    // numbers pin the exported values themselves.
    struct Case {
        const char* name;
        const std::u16string* current;
        const std::u16string* next;
        uint32_t expected;
    } cases[] = {
        {"no current password", nullptr, nullptr, 10},
        {"no new password", &First, nullptr, 11},
        {"current too short, new too long", &shortOne, &longOne, 12},
        {"new too short", &First, &shortOne, 13},
        {"current too long, new too short", &longOne, &shortOne, 13},
        {"current too long", &longOne, &Second, 15},
        {"new too long", &First, &longOne, 16},
        {"wrong current password", &wrong, &Second, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChangeVaultPassword(W(vault_), c.current ? W(*c.current) : nullptr,
                                      c.next ? W(*c.next) : nullptr),
                  c.expected);
    }
    EXPECT_EQ(Now(), original_);
    // The passwords are valid here, so the call gets as far as the path.
    EXPECT_EQ(ChangeVaultPassword(nullptr, W(First), W(Second)), TV_CHANGE_NOT_A_VAULT);
    // 1024 bytes are more than recognition reads, so the content is refused, not the length.
    WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(1024, 3));
    EXPECT_EQ(ChangeVaultPassword(W(dir_.widePath("plain")), W(First), W(Second)),
              TV_CHANGE_NOT_A_VAULT);
}

TEST_F(PasswordChange, ChangesOnlyTheWrappedKeyBlock) {
    ASSERT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_OK);
    std::vector<uint8_t> changed = Now();
    ASSERT_EQ(changed.size(), original_.size());
    for (size_t i = 0; i < changed.size(); ++i) {
        // Bytes 161 to 192 are the 32 that wrapping rewrites; the rest, salt included, must not
        // move.
        if (i < 161 || i > 192) {
            ASSERT_EQ(changed[i], original_[i]) << "byte " << i;
        }
    }
    EXPECT_FALSE(std::equal(changed.begin() + 161, changed.begin() + 193, original_.begin() + 161));
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_WRONG_PASSWORD);
    // And back again: the file is as it was made.
    ASSERT_EQ(ChangeVaultPassword(W(vault_), W(Second), W(First)), TV_CHANGE_OK);
    // Equal bytes are possible because rewrapping draws nothing random: the same key, salt and
    // password give the same KeyBlock.
    EXPECT_EQ(Now(), original_);
    // The same password gives the header back byte for byte.
    ASSERT_EQ(ChangeVaultPassword(W(vault_), W(First), W(First)), TV_CHANGE_OK);
    EXPECT_EQ(Now(), original_);
}

TEST_F(PasswordChange, MountedVaultIsRefusedBeforeItIsOpened) {
    ASSERT_EQ(MountDisk(W(vault_), W(First), 'V', 0), TV_MOUNT_OK);
    // Hold the file open exclusively: a refusal after opening would say 4.
    HANDLE holder = CreateFileW(reinterpret_cast<const WCHAR*>(vault_.c_str()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_MOUNTED);
    CloseHandle(holder);
    // After the dismount the same call succeeds, so the mount alone caused the refusal.
    ASSERT_EQ(DismountDisk('V', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_OK);
    EXPECT_EQ(MountDisk(W(vault_), W(First), 'V', 0), TV_MOUNT_WRONG_PASSWORD);
    EXPECT_EQ(MountDisk(W(vault_), W(Second), 'V', 0), TV_MOUNT_OK);
    EXPECT_EQ(DismountDisk('V', 0), TV_DISMOUNT_OK);
}

TEST_F(PasswordChange, UnknownMountStateAndSharing) {
    // The failed query stops the change before the file is opened.
    ASSERT_TRUE(driver_.FailNext(StandinFunctionFileStatus));
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_MOUNT_STATE_UNKNOWN);

    // IsFileVault shares writing and still recognises the vault, but the change itself shares only
    // reading, which an open writer rules out.
    HANDLE writer =
        CreateFileW(reinterpret_cast<const WCHAR*>(vault_.c_str()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_CANNOT_OPEN);
    CloseHandle(writer);
    EXPECT_EQ(Now(), original_);
}

TEST_F(PasswordChange, DamagedSizeCopyCannotBeOpened) {
    std::vector<uint8_t> file = original_;
    // The size at byte 9 goes from 8192 to 8704 and the file grows by the same 512 bytes, so
    // recognition still passes. The header's second size still says 8192, and the disagreement
    // shows only when the KeyBlock is opened.
    PutLe64(file.data() + 9, 8192 + 512);
    file.resize(file.size() + 512);
    WriteFileBytes(dir_.file("v.tv"), file);
    EXPECT_EQ(ChangeVaultPassword(W(vault_), W(First), W(Second)), TV_CHANGE_CANNOT_READ_HEADER);
    EXPECT_EQ(Now(), file);
}
