// Mounting and dismounting against the build's driver stand-in: the order of
// statuses, what the driver is sent, and what is announced.
#include "support/probes/notification_watch.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "driver_records.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tv::test;

namespace {

const std::u16string Good = U16("mount password");

class Mounting : public ::testing::Test {
  protected:
    // The library keeps its driver handle between calls, so one left by an earlier test is closed
    // first; otherwise the counts of open handles would not start from zero.
    void SetUp() override {
        CloseDriverDevice();
        ASSERT_EQ(CreateDisk(W(vault_), W(Good), 4096, 0), TV_CREATE_OK);
        // 4608 is 4096 + 512, the length of the real vault, so this file is refused for its
        // contents and not for its size.
        WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(4608, 1));
    }
    void TearDown() override { CloseDriverDevice(); }

    uint32_t Mount(const std::u16string& password, char letter = 'M', uint32_t options = 0) {
        return MountDisk(W(vault_), W(password), letter, options);
    }
    uint32_t MountRequests() { return driver_.Counters()->Requests[StandinFunctionMount]; }

    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("vault.tv");
    StandinDriver driver_{LastRequests::Kept}; // the tests read the bytes sent
};

} // namespace

// The rows follow the order of the tests. With path and password both null the answer is 5, so the
// path is looked at first. The limits are met from both sides for the path: 16000 units give 11,
// while 15999 pass on to the file lookup and give 4.
TEST_F(Mounting, ArgumentsAreTestedInOrder) {
    const std::u16string plain = dir_.widePath("plain");
    const std::u16string missing = dir_.widePath("missing");
    const std::u16string seven = Repeat(u'p', 7), long257 = Repeat(u'p', 257);
    const std::u16string longPath = Repeat(u'x', 16000), longestPath = Repeat(u'x', 15999);
    struct Case {
        const char* name;
        const std::u16string* path;
        const std::u16string* password;
        char letter;
        uint32_t expected;
    } cases[] = {
        {"no path, no password", nullptr, nullptr, 'M', 5},
        {"no password", &vault_, nullptr, 'M', 1},
        {"7 units", &vault_, &seven, 'M', 2},
        {"257 units", &vault_, &long257, 'M', 12},
        {"path of 16000 units", &longPath, &Good, 'M', 11},
        {"path of 15999 units passes the length test", &longestPath, &Good, 'M', 4},
        {"lower-case letter", &vault_, &Good, 'm', 3},
        {"letter past Z", &vault_, &Good, '[', 3},
        {"missing file", &missing, &Good, 'M', 4},
        {"not a vault", &plain, &Good, 'M', 6},
        {"wrong password", &vault_, &long257 /*replaced below*/, 'M', 7},
    };
    const std::u16string wrong = U16("not the password");
    // Index 10 is the last row, filled in here because wrong is declared after the table. A row
    // added above it would shift the index.
    cases[10].password = &wrong;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MountDisk(c.path ? W(*c.path) : nullptr, c.password ? W(*c.password) : nullptr,
                            c.letter, 0),
                  c.expected);
    }
    // None of these reached the driver; a wrong password is found before it is opened.
    auto counters = driver_.Counters();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->Requests[StandinFunctionMount], 0u);
    EXPECT_EQ(counters->OpenHandles, 0u);
}

// The writer shares both reading and writing, so the refusal comes from what MountDisk asks for in
// its own open. This is stricter than IsFileVault, which still recognises a vault held this way.
TEST_F(Mounting, VaultHeldOpenForWritingCannotBeOpened) {
    HANDLE writer =
        CreateFileW(reinterpret_cast<const WCHAR*>(vault_.c_str()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Mount(Good), 4u);
    CloseHandle(writer);
}

TEST_F(Mounting, DamagedSizeCopyIsFoundBeforeTheDriver) {
    // A header whose clear DiskSize no longer matches the wrapped copy, in a
    // file whose length still fits the clear one.
    std::vector<uint8_t> file = ReadFileBytes(dir_.file("vault.tv"));
    // The clear size becomes 4608 and the file grows from 4608 to 5120 bytes, so size + 512 still
    // matches the length and the file passes as a vault. The password is right as well, which
    // leaves the wrapped copy of the size as the only thing that disagrees.
    PutLe64(file.data() + 9, 4096 + 512);
    file.resize(file.size() + 512);
    WriteFileBytes(dir_.file("vault.tv"), file);
    EXPECT_EQ(Mount(Good), 11u);
    EXPECT_EQ(MountRequests(), 0u);
}

TEST_F(Mounting, MountSendsTheRecordAndAnnouncesTheLetter) {
    NotificationWatch watch;
    // The four option bytes are not all alike and the top bit is set, so a truncated or reordered
    // value would show in the record.
    ASSERT_EQ(Mount(Good, 'M', 0xA5A5F00Du), 0u);

    auto last = driver_.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, 0x220004u);
    const std::vector<uint8_t>& r = last->second;
    ASSERT_EQ(r.size(), tv::test::MountRecordBytes);
    EXPECT_EQ(Le32(r.data()), 0u);
    // The driver gets the letter as an index from A, so M is sent as 12.
    EXPECT_EQ(r[8], 'M' - 'A');
    EXPECT_EQ(Le32(r.data() + 12), 0xA5A5F00Du);
    // Both lengths are in bytes and leave out the terminator, although the comparisons below show
    // that a terminator follows each string.
    EXPECT_EQ(size_t(Le16(&r[16])), vault_.size() * 2);
    EXPECT_EQ(size_t(Le16(&r[18])), Good.size() * 2);
    EXPECT_EQ(0, std::memcmp(r.data() + 20, vault_.c_str(), (vault_.size() + 1) * 2));
    // The path field runs from 20 to 65554, and the password field takes the 512 bytes from there
    // to 66066. Both offsets are fixed, however short the strings are.
    EXPECT_EQ(0, std::memcmp(r.data() + 65554, Good.c_str(), (Good.size() + 1) * 2));
    EXPECT_EQ(r[66066], 1);
    EXPECT_EQ(Le32(r.data() + 66068), 205u);

    auto broadcasts = watch.Broadcasts();
    ASSERT_EQ(broadcasts.size(), 2u);
    for (const auto& b : broadcasts) {
        EXPECT_EQ(b.event, uint32_t(DBT_DEVICEARRIVAL));
        // A volume broadcast has four 32-bit fields and one of 16 bits, 18 bytes in all, padded to
        // 20.
        EXPECT_EQ(b.size, 20u);
        EXPECT_EQ(b.type, uint32_t(DBT_DEVTYP_VOLUME));
        // One bit for each letter, counted from A: M gives 1 << 12, or 0x1000.
        EXPECT_EQ(b.unitMask, 1u << ('M' - 'A'));
    }
    if (NotificationWatch::SeesTimeoutsAndFlags) {
        EXPECT_EQ(broadcasts[0].timeout, 1000u);
        EXPECT_EQ(broadcasts[1].timeout, 200u);
    }
    auto shell = watch.ShellNotices(1);
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].event, SHCNE_DRIVEADD);
    EXPECT_EQ(shell[0].path, u"M:\\");
    if (NotificationWatch::SeesTimeoutsAndFlags) {
        EXPECT_EQ(shell[0].flags, uint32_t(SHCNF_PATHW));
    }

    EXPECT_EQ(IsDriveVault('M'), 1);
    uint8_t mounted = 0;
    char letter = 0;
    EXPECT_EQ(GetVaultFileStatus(W(vault_), &mounted, &letter), TV_STATUS_OK);
    EXPECT_NE(mounted, 0);
    EXPECT_EQ(letter, 'M');
    // The same letter again is the driver's refusal.
    EXPECT_EQ(Mount(Good, 'M'), 1u);
}

// 256 units of 2 bytes fill all 512 bytes of the password field, so no terminator fits and the
// driver has to go by the length. Both bytes of each unit are nonzero, so a stray terminator
// written over the last unit would be noticed.
TEST_F(Mounting, LongestPasswordFillsItsField) {
    const std::u16string longest = Repeat(u'\x4142', 256);
    ASSERT_EQ(CreateDisk(W(dir_.widePath("long.tv")), W(longest), 1024, 0), TV_CREATE_OK);
    ASSERT_EQ(MountDisk(W(dir_.widePath("long.tv")), W(longest), 'L', 0), TV_MOUNT_OK);
    auto last = driver_.LastRequest();
    ASSERT_TRUE(last);
    const std::vector<uint8_t>& r = last->second;
    EXPECT_EQ(Le16(&r[18]), 512);
    EXPECT_EQ(0, std::memcmp(r.data() + 65554, longest.c_str(), 512));
    EXPECT_EQ(r[66066], 1); // where a terminator would have gone
    EXPECT_EQ(r[66067], 0);
}

// Separates a request that fails outright (9) from one the driver answers with a negative status
// (1). Only the sign counts: 7 is a success just as 0 is.
TEST_F(Mounting, DriverOutcomes) {
    struct Case {
        const char* name;
        bool failRequest;
        int32_t status;
        uint32_t expected;
    } cases[] = {
        {"request fails", true, 0, 9},
        {"negative status", false, -1, 1},
        {"most negative status", false, INT32_MIN, 1},
        {"positive status is success", false, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row set up, so that each row meets only its own outcome.
        ASSERT_TRUE(driver_.Reset());
        if (c.failRequest) {
            ASSERT_TRUE(driver_.FailNext(StandinFunctionMount));
        } else {
            ASSERT_TRUE(driver_.SetStatus(StandinFunctionMount, c.status));
        }
        NotificationWatch watch;
        EXPECT_EQ(Mount(Good), c.expected);
        // The letter is announced only after the driver has accepted the mount, so a failed one
        // broadcasts nothing.
        EXPECT_EQ(watch.Broadcasts().size(), c.expected == 0 ? 2u : 0u);
    }
}

TEST_F(Mounting, DismountStatusesAndAnnouncements) {
    EXPECT_EQ(DismountDisk('m', 0), TV_DISMOUNT_BAD_LETTER);
    {
        // Nothing on the letter: refused after the pending broadcast, nothing after it.
        NotificationWatch watch;
        EXPECT_EQ(DismountDisk('N', 0), TV_DISMOUNT_REFUSED);
        EXPECT_EQ(DismountDisk('N', 1), TV_DISMOUNT_REFUSED_BIT0_SET);
        // Every bit but bit 0 is set, and the status is still the plain refusal. Bit 0 alone
        // chooses between the two refusal statuses.
        EXPECT_EQ(DismountDisk('N', 0xFFFFFFFE), TV_DISMOUNT_REFUSED);
        auto b = watch.Broadcasts();
        ASSERT_EQ(b.size(), 3u);
        for (const auto& x : b) {
            EXPECT_EQ(x.event, uint32_t(DBT_DEVICEREMOVEPENDING));
            EXPECT_EQ(x.unitMask, 1u << ('N' - 'A'));
        }
        EXPECT_TRUE(watch.ShellNotices().empty());
    }
    {
        NotificationWatch watch;
        ASSERT_TRUE(driver_.FailNext(StandinFunctionDismount));
        EXPECT_EQ(DismountDisk('N', 0), TV_DISMOUNT_REQUEST_FAILED);
        // The pending broadcast goes out before the request, so it is seen even though the request
        // fails; the completion is not sent.
        EXPECT_EQ(watch.Broadcasts().size(), 1u);
    }
    ASSERT_EQ(Mount(Good, 'M'), 0u);
    // Created after the mount, so that the two arrival broadcasts are not counted with those of
    // the dismount.
    NotificationWatch watch;
    EXPECT_EQ(DismountDisk('M', 0x40), TV_DISMOUNT_OK);
    auto b = watch.Broadcasts();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].event, uint32_t(DBT_DEVICEREMOVEPENDING));
    EXPECT_EQ(b[1].event, uint32_t(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(b[1].unitMask, 1u << ('M' - 'A'));
    if (NotificationWatch::SeesTimeoutsAndFlags) {
        EXPECT_EQ(b[0].timeout, 1000u);
        EXPECT_EQ(b[1].timeout, 1000u);
    }
    auto shell = watch.ShellNotices(1);
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].event, SHCNE_DRIVEREMOVED);
    EXPECT_EQ(shell[0].path, u"M:\\");
    auto last = driver_.LastRequest();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->first, 0x220008u);
    // The whole record is compared, so all bytes other than the letter index at 4 and the options
    // at 8 must be zero. The options 0x40 reach the driver unchanged.
    std::vector<uint8_t> expected(20, 0);
    expected[4] = 'M' - 'A';
    expected[8] = 0x40;
    EXPECT_EQ(last->second, expected);
    EXPECT_EQ(IsDriveVault('M'), 0);
}
