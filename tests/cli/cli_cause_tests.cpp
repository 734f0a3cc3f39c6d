// The tool names the real cause when a file cannot be used: permission
// denied, a read-only file system, a vault whose size does not match its
// header, a folder (a read-only vault file mounts read-only, which the
// folder tests show); vault files it makes are private, and info warns about
// one that is not.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/process/test_users.h"
#include "tool_runner.h"

#include "tarnvault.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::test {
namespace {

namespace fs = std::filesystem;

// Runs the command line tool on files that are damaged, forbidden or on a read-only mount, and
// checks its exit code and the sentence it prints on standard error. SetUp builds one good vault
// and derives the bad cases from copies of it, by changing size, mode or place. Each test then
// passes arguments and standard input through Run, which can start the tool as a user without
// rights. The tables hold relative paths because the tool runs inside the temporary folder, and
// its messages repeat those paths as given.
const std::string Right = "correct horse";
const TestUser Nobody = MakeTestUser(61781); // no account, no rights to the files

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct CauseCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Input;
    bool AsNobody; // as an unprivileged user
    int Exit;
    // Looked for anywhere in standard error after the "tarnvault: " prefix, so a row may give just
    // the start of a message, as the "grown" row does.
    std::string Sentence;
};

class CauseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Reachable by the unprivileged user, who meets the files' own modes.
        fs::permissions(dir_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        ASSERT_EQ(CreateDisk(W(dir_.widePath("vault.tv")), W(U16(Right)), 64 * 1024, 0),
                  TV_CREATE_OK);
        // The modes are set explicitly because the tests rest on them. With 0600 the unprivileged
        // user cannot read vault.tv; with 0644 that user can read readable.tv but not write it,
        // and info has a reason to warn.
        ASSERT_EQ(chmod(dir_.file("vault.tv").c_str(), 0600), 0);
        fs::copy_file(dir_.file("vault.tv"), dir_.file("readable.tv"));
        ASSERT_EQ(chmod(dir_.file("readable.tv").c_str(), 0644), 0);
        fs::copy_file(dir_.file("vault.tv"), dir_.file("short.tv"));
        // A vault file is its disk plus 512 bytes, here 65536 + 512 = 66048. Cutting it to 65536
        // removes the last sector, and the 66560 bytes of long.tv are one sector too many. The
        // header stays whole in both, so only the size gives them away.
        fs::resize_file(dir_.file("short.tv"), 64 * 1024); // a sector cut off
        fs::copy_file(dir_.file("vault.tv"), dir_.file("long.tv"));
        fs::resize_file(dir_.file("long.tv"), 64 * 1024 + 1024);
        fs::create_directory(dir_.file("folder.tv"));
        fs::create_directory(dir_.file("closed"));
        // Mode 0555 lets anyone enter and list the folder but gives no write permission, so the
        // unprivileged user cannot add a file to it.
        ASSERT_EQ(chmod(dir_.file("closed").c_str(), 0555), 0);
        // A read-only file system holding a vault, where the machine lets the
        // test mount one.
        fs::create_directory(dir_.file("ro"));
        // Mounted writable first, since the vault has to be copied in before the remount makes it
        // read-only. Mounting needs privileges, so a refusal is no error here: roMounted_ stays
        // false and the test that needs the mount is skipped. It ends up true only if the remount
        // worked too.
        roMounted_ =
            mount("tmpfs", dir_.file("ro").c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
        if (roMounted_) {
            fs::copy_file(dir_.file("vault.tv"), dir_.file("ro") / "v.tv");
            roMounted_ = mount("tmpfs", dir_.file("ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                               "size=256k,mode=0755") == 0;
        }
    }
    // Called even when nothing was mounted, in which case it fails harmlessly and the result is
    // ignored. MNT_DETACH takes the mount away even if something still uses it, and TearDown runs
    // before dir_ is destroyed, so the folder is no longer covered by then.
    void TearDown() override { umount2(dir_.file("ro").c_str(), MNT_DETACH); }

    ToolResult Run(const std::vector<std::string>& args, const std::string& input, bool asNobody) {
        ToolOptions options;
        options.WorkingDir = dir_.path();
        if (asNobody) {
            options.User = Nobody;
        }
        return RunTool(args, input, options);
    }

    StandinDriver driver_;
    TempDir dir_;
    bool roMounted_ = false;
};

TEST_F(CauseTest, EachCauseHasItsSentenceAndExitCode) {
    // The commands read passwords by line, so each needs its newline. The passwd rows send two
    // lines.
    const std::string pw = Right + "\n";
    const CauseCase table[] = {
        {"cut short",
         {"info", "short.tv"},
         "",
         false,
         2,
         "short.tv has a vault header, but its size does not match it: the file is 65536 bytes, "
         "and a vault with a disk of 65536 bytes is 66048 bytes"},
        {"grown",
         {"mount", "long.tv", "T", "--password-stdin"},
         pw,
         false,
         2,
         "long.tv has a vault header, but its size does not match it: the file is 66560 bytes"},
        {"folder", {"status", "folder.tv"}, "", false, 2, "folder.tv is a folder, not a vault"},
        {"unreadable",
         {"info", "vault.tv"},
         "",
         true,
         11,
         "permission denied: vault.tv cannot be read by this user"},
        {"not writable",
         {"passwd", "readable.tv", "--password-stdin"},
         pw + pw,
         true,
         11,
         "permission denied: readable.tv cannot be written by this user, so its password "
         "cannot be changed"},
        {"folder not writable",
         {"create", "closed/new.tv", "--size", "4K", "--filesystem", "none", "--password-stdin"},
         pw,
         true,
         11,
         "permission denied: closed/new.tv cannot be made"},
    };
    const bool root = geteuid() == 0;
    for (const CauseCase& row : table) {
        SCOPED_TRACE(row.Name);
        const std::vector<uint8_t> before = ReadFileBytes(dir_.file("readable.tv"));
        const ToolResult r = Run(row.Args, row.Input, row.AsNobody);
        if (row.AsNobody && !root && getuid() == 0) {
            continue;
        }
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_TRUE(Has(r.Err, "tarnvault: " + row.Sentence)) << r.Err;
        // Checked after each row, so a refused password change must leave the vault byte for byte
        // as it was, and no other row may touch it either.
        EXPECT_EQ(ReadFileBytes(dir_.file("readable.tv")), before);
    }
    EXPECT_FALSE(fs::exists(dir_.file("closed") / "new.tv"));
}

TEST_F(CauseTest, ReadOnlyFileSystem) {
    if (!roMounted_) {
        GTEST_SKIP() << "this machine does not let the test mount a read-only tmpfs";
    }
    const std::string pw = Right + "\n";
    // No row here needs the unprivileged user: root passes permission bits, but a read-only file
    // system refuses its writes as well.
    const CauseCase table[] = {
        {"passwd",
         {"passwd", "ro/v.tv", "--password-stdin"},
         pw + pw,
         false,
         11,
         "ro/v.tv is read-only (a read-only file system, or a file marked read-only), so its "
         "password cannot be changed"},
        {"create",
         {"create", "ro/new.tv", "--size", "4K", "--filesystem", "none", "--password-stdin"},
         pw,
         false,
         11,
         "ro/new.tv cannot be made: its folder is on a read-only file system"},
    };
    const std::vector<uint8_t> before = ReadFileBytes(dir_.file("ro") / "v.tv");
    for (const CauseCase& row : table) {
        SCOPED_TRACE(row.Name);
        const ToolResult r = Run(row.Args, row.Input, false);
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_TRUE(Has(r.Err, "tarnvault: " + row.Sentence)) << r.Err;
    }
    EXPECT_EQ(ReadFileBytes(dir_.file("ro") / "v.tv"), before);
}

// Anyone who can read a vault's header can try passwords against it offline.
TEST_F(CauseTest, VaultsAreMadePrivateAndInfoWarnsOfOthers) {
    const ToolResult made =
        Run({"create", "new.tv", "--size", "4K", "--filesystem", "none", "--password-stdin"},
            Right + "\n", false);
    ASSERT_EQ(made.Exit, 0) << made.Err;
    struct stat info {};
    ASSERT_EQ(stat(dir_.file("new.tv").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the nine permission
    // bits.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ToolResult r = Run({"info", "new.tv"}, "", false);
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Err, "");
    r = Run({"info", "readable.tv", "--json"}, "", false);
    EXPECT_EQ(r.Exit, 0);
    // rfind with position 0 matches only at the very start, so this asks that the output begins
    // with the JSON object. The warning goes to standard error and cannot upset a program that
    // parses the output.
    EXPECT_EQ(r.Out.rfind("{\"path\":", 0), 0u) << r.Out;
    EXPECT_TRUE(Has(r.Err, "tarnvault: warning: readable.tv is readable by other users")) << r.Err;
    // The same file drew a warning above, so the empty error text here comes from -q.
    r = Run({"info", "-q", "readable.tv"}, "", false);
    EXPECT_EQ(r.Err, "");
}

} // namespace
} // namespace tv::test
