// The tarnvault tool with no vault disk driver running: every command that
// needs the driver says so with its own exit code; the others work.
#include "support/test_support.h"
#include "tool_runner.h"

#include "tarnvault.h"

#include <gtest/gtest.h>

namespace tv::test {
namespace {

struct NoDriverCase {
    std::vector<std::string> Args;
    std::string Input;
    int Exit;
    std::string Out;
    std::string Err;
};

TEST(ToolWithoutDriver, SaysTheDriverIsNotRunning) {
    TempDir dir;
    const std::string vault = ToolArg(dir.file("vault.tv"));
    ASSERT_EQ(CreateDisk(W(dir.widePath("vault.tv")), W(U16("correct horse")), 4096, 0),
              TV_CREATE_OK);
    // Private, as the tool makes them: info warns about any other.
    std::filesystem::permissions(dir.file("vault.tv"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
    const std::string pw = "correct horse\n";
    const std::string missing = "the vault disk driver is not running";
    const NoDriverCase table[] = {
        {{"mount", vault, "T", "--password-stdin"}, pw, 5, "", missing},
        {{"dismount", "T"}, "", 5, "", missing},
        {{"status", vault}, "", 5, "", missing},
        {{"which", "T"}, "", 5, "", missing},
        {{"list"}, "", 5, "", missing},
        {{"list", "--json"}, "", 5, "{\"error\":{\"exit\":5,", missing},
        {{"passwd", vault, "--password-stdin"}, pw + "new password\n", 5, "", missing},
        // Questions about the file alone still have answers.
        {{"info", vault}, "", 0, "mounted:      unknown: the vault disk driver is not running", ""},
        {{"info", "--json", vault}, "", 0, "\"driver_running\":false,\"mounted\":null", ""},
        {{"create", ToolArg(dir.file("new.tv")), "--size", "4K", "--filesystem", "none",
          "--password-stdin"},
         pw,
         0,
         "created",
         ""},
#if !defined(_WIN32)
        // A file system needs the driver: refused before any work.
        {{"create", ToolArg(dir.file("fs.tv")), "--size", "4M", "--password-stdin"},
         pw,
         5,
         "",
         "the vault disk driver must run to make the ext4 file system"},
        {{"mount", vault, "--password-stdin"}, pw, 5, "", missing},
#endif
    };
    ToolOptions options;
#if !defined(_WIN32)
    options.DeviceDir = dir.path(); // a device folder without the driver's socket
#endif
    const std::vector<uint8_t> before = ReadFileBytes(dir.file("vault.tv"));
    for (const NoDriverCase& row : table) {
        SCOPED_TRACE(row.Args[0]);
        const ToolResult r = RunTool(row.Args, row.Input, options);
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_TRUE(r.Out.find(row.Out) != std::string::npos) << r.Out;
        if (row.Err.empty()) {
            EXPECT_EQ(r.Err, "");
        } else {
            EXPECT_NE(r.Err.find("tarnvault: " + row.Err), std::string::npos) << r.Err;
        }
        EXPECT_EQ(ReadFileBytes(dir.file("vault.tv")), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("fs.tv")));
}

} // namespace
} // namespace tv::test
