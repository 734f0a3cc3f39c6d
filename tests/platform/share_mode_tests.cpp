// Share modes between handles of the process and between processes, as
// Windows enforces them. The Linux build runs this table against the
// platform layer, the Windows build against the system's own CreateFileW
// (under Wine): one table of expectations for both.
#include "platform_test.h"
#include "support/process/helper_process.h"

#include <filesystem>
#include <ostream>

namespace tv::test {
namespace {

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

struct ShareCase {
    DWORD heldAccess, heldShare, newAccess, newShare;
    bool opens;
};

// Opened while another handle on the file is open: the new access must be
// shared by the held handle, and the held access by the new share mode.
// Handles with none of read, write, delete take no part.
constexpr ShareCase kShareCases[] = {
    {R, SR, R, SR, true},
    {R, SR, W, SR | SW, false},     // write not shared by the held handle
    {R, SR | SW, W, SR, true},      //
    {W, SR, R, SR, false},          // held write not shared by the new handle
    {W, SR | SW, R, SR | SW, true}, //
    {R | W, 0, R, SR | SW | SD, false},
    {R, SR | SW | SD, R, 0, false},  // the new handle shares nothing
    {D, SR | SW, R, SR | SW, false}, // held delete not shared by the new handle
    {D, SR | SW | SD, R, SR | SW | SD, true},
    {R, SR | SD, D, SR, true},
    {R, SR, D, SR | SW | SD, false},
    {R | W, SR, R, SR | SW | SD, true},    // recognition beside a password change
    {W, 0, R, SR | SW | SD, false},        // recognition beside a creation
    {R | W, SR, R, SR, false},             // a mount's open beside a writer
    {R, SR | SW | SD, R | W, SR, true},    // a password change beside recognition
    {R | W, SR, R | W, SR, false},         // two password changes at once
    {0, 0, R | W, 0, true},                // no access: no part in sharing
    {R | W | D, SR | SW | SD, 0, 0, true}, //
    {R | W, 0, 0, 0, true},                // ...even beside a handle that shares nothing
};

void PrintTo(const ShareCase& c, std::ostream* out) {
    *out << std::hex << "held access 0x" << c.heldAccess << " share " << c.heldShare
         << ", new access 0x" << c.newAccess << " share " << c.newShare << " -> "
         << (c.opens ? "opens" : "sharing violation");
}

class ShareModes : public PlatformTest, public ::testing::WithParamInterface<ShareCase> {
  protected:
    void ExpectSecondOpenFollowsTheTable() {
        const ShareCase& c = GetParam();
        WriteFileBytes(dir_.file("f"), {1, 2, 3});
        HANDLE held = Open("f", c.heldAccess, c.heldShare, OPEN_EXISTING);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        HANDLE second = Open("f", c.newAccess, c.newShare, OPEN_EXISTING);
        if (c.opens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
            CloseHandle(second);
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        CloseHandle(held);
        // Once the held handle is closed, nothing stands in the way.
        HANDLE after = Open("f", c.newAccess, c.newShare, OPEN_EXISTING);
        EXPECT_NE(after, INVALID_HANDLE_VALUE);
        CloseHandle(after);
    }
};

TEST_P(ShareModes, SecondOpenFollowsTheTable) {
    ExpectSecondOpenFollowsTheTable();
}

#if !defined(_WIN32)
// The marks are the Linux layer's own; Windows keeps share modes itself.
// Where the cross-process marks cannot be made, the process's own handle
// table must still refuse every conflict between its handles: the marks
// would otherwise hide a fault in it whenever they work.
TEST_P(ShareModes, SecondOpenFollowsTheTableWithoutTheMarks) {
    tv::testcontrols::SkipShareMarks(true);
    ExpectSecondOpenFollowsTheTable();
}
#endif

// The same table with the held handle in another process.
TEST_P(ShareModes, SecondOpenFollowsTheTableAcrossProcesses) {
    const ShareCase& c = GetParam();
    WriteFileBytes(dir_.file("f"), {1, 2, 3});
    const std::string path = dir_.file("f").string();
    {
        HelperProcess holder(TV_SHARE_HOLDER, {"hold", path, std::to_string(c.heldAccess),
                                               std::to_string(c.heldShare)});
        ASSERT_EQ(holder.ReadLine(), "opened");
        HANDLE second = Open("f", c.newAccess, c.newShare, OPEN_EXISTING);
        if (c.opens) {
            EXPECT_NE(second, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        // ...and the other way round: this process holds, the other opens.
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        }
    }
    HANDLE held = Open("f", c.heldAccess, c.heldShare, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    {
        HelperProcess opener(TV_SHARE_HOLDER, {"hold", path, std::to_string(c.newAccess),
                                               std::to_string(c.newShare)});
        EXPECT_EQ(opener.ReadLine(), c.opens ? "opened" : "refused 32");
    }
    CloseHandle(held);
    // Once the other process has ended, its marks are gone with its handle.
    HelperProcess holder(TV_SHARE_HOLDER,
                         {"hold", path, std::to_string(c.heldAccess), std::to_string(c.heldShare)});
    EXPECT_EQ(holder.ReadLine(), "opened");
}

INSTANTIATE_TEST_SUITE_P(Table, ShareModes, ::testing::ValuesIn(kShareCases));

#if !defined(_WIN32)
// The switch really takes the marks away: another process no longer sees a
// handle that denies it everything.
TEST_F(PlatformTest, SkippedMarksAreInvisibleToOtherProcesses) {
    WriteFileBytes(dir_.file("f"), {1});
    const std::string path = dir_.file("f").string();
    for (bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "marks skipped" : "marks taken");
        tv::testcontrols::SkipShareMarks(skip);
        HANDLE held = Open("f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        {
            HelperProcess opener(TV_SHARE_HOLDER, {"hold", path, std::to_string(GENERIC_READ),
                                                   std::to_string(FILE_SHARE_READ)});
            EXPECT_EQ(opener.ReadLine(), skip ? "opened" : "refused 32");
        }
        CloseHandle(held);
    }
}
#endif

TEST_F(PlatformTest, SharingIsByFileIdentityNotByName) {
    WriteFileBytes(dir_.file("f"), {1});
    WriteFileBytes(dir_.file("other"), {1});
    std::filesystem::create_hard_link(dir_.file("f"), dir_.file("link"));
    HANDLE held = Open("f", GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open("link", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE other = Open("other", GENERIC_READ, 0, OPEN_EXISTING);
    EXPECT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    CloseHandle(held);
}

TEST_F(PlatformTest, RefusedOpenLeavesTheFileAlone) {
    WriteFileBytes(dir_.file("f"), {1, 2, 3});
    HANDLE held = Open("f", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        EXPECT_EQ(Open("f", GENERIC_WRITE, FILE_SHARE_READ, disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(dir_.file("f")), (std::vector<uint8_t>{1, 2, 3}));
}

} // namespace
} // namespace tv::test
