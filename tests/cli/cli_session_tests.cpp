// Vaults in a person's session, through the tool against the Linux
// stand-in serving disks: passwords from an askpass program with no
// terminal and no input, the vaults table mounted and dismounted as a
// whole, folders dismounted when idle, and the files that let the desktop
// know a vault (its type, its magic, the entry that opens one).
#include "support/driver/standin_process.h"
#include "support/test_support.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::test {
namespace {

namespace fs = std::filesystem;

const std::string Password = "session password";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool CharacterDevice(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

std::string WhyNoDisks() {
    if (!CharacterDevice("/dev/fuse")) {
        return "/dev/fuse is absent: no disk can be served here";
    }
    if (geteuid() != 0) {
        return "a root mount of a folder needs root";
    }
    if (!CharacterDevice("/dev/loop-control")) {
        return "/dev/loop-control is absent: no loop device can be had";
    }
    return "";
}

#define TV_NEED_DISKS()                                                                            \
    do {                                                                                           \
        const std::string why = WhyNoDisks();                                                      \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (0)

void WriteText(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0600)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, mode);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mounts below a folder, from this process's view.
std::vector<std::string> MountsUnder(const fs::path& folder) {
    std::vector<std::string> points;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream words(line);
        std::string id, parent, device, root, point;
        words >> id >> parent >> device >> root >> point;
        if (point.rfind(folder.string(), 0) == 0) {
            points.push_back(point);
        }
    }
    return points;
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WhyNoDisks().empty()) {
            return;
        }
        StandinStart start;
        start.ServeDrives = true;
        standin_ = std::make_unique<StandinProcess>(start);
    }
    void TearDown() override {
        if (standin_ == nullptr) {
            return;
        }
        for (const std::string& point : MountsUnder(dir_.path())) {
            umount2(point.c_str(), MNT_DETACH);
        }
        standin_.reset();
        EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    }

    ToolResult Tool(const std::vector<std::string>& args, const std::string& input = "",
                    const ToolOptions& options = {}) {
        return RunTool(args, input, options);
    }
    // A new vault with the test's password (and an ext4 file system unless
    // told otherwise).
    std::string MakeVault(const std::string& name, const std::string& filesystem = "ext4") {
        const std::string path = ToolArg(dir_.file(name));
        const ToolResult r =
            Tool({"create", path, "--size", "16M", "--filesystem", filesystem, "--password-stdin"},
                 Password + "\n");
        EXPECT_EQ(r.Exit, 0) << r.Err;
        return path;
    }
    // An askpass program: it notes its argument and where its standard input
    // comes from, then answers with the line (or fails with status).
    fs::path Askpass(const std::string& answer, int status = 0) {
        const fs::path script = dir_.file("askpass");
        const fs::path seen = dir_.file("askpass-seen");
        WriteText(script,
                  "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + seen.string() +
                      "'\n/usr/bin/readlink /proc/$$/fd/0 >> '" + seen.string() + "'\nprintf '%s\\n' '" +
                      answer + "'\nexit " + std::to_string(status) + "\n",
                  fs::perms(0700));
        return script;
    }
    std::string Seen() { return ReadText(dir_.file("askpass-seen")); }

    TempDir dir_;
    std::unique_ptr<StandinProcess> standin_;
};

// No terminal (a session of its own) and no input (/dev/null): the askpass
// program, by option or by the variable, gives the password; it sees the
// prompt as its argument and /dev/null as its input.
TEST_F(SessionTest, AskpassMountsWithNoTerminalAndNoInput) {
    TV_NEED_DISKS();
    const std::string vault = MakeVault("vault.tv", "none");
    const std::string askpass = ToolArg(Askpass(Password));
    ToolOptions quiet;
    quiet.NullInput = true;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> environment;
    } cases[] = {
        {"option", {"mount", vault, "K", "--askpass", askpass}, {}},
        {"variable", {"mount", vault, "K"}, {{"TARNVAULT_ASKPASS", askpass}}},
        {"option over variable",
         {"mount", vault, "K", "--askpass", askpass},
         {{"TARNVAULT_ASKPASS", "/nonexistent/askpass"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolOptions options = quiet;
        options.Environment = c.environment;
        const ToolResult r = Tool(c.args, "", options);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_EQ(Seen(), "Password for " + vault + ": \n/dev/null\n");
        const ToolResult which = Tool({"which", "K"});
        EXPECT_EQ(which.Out, vault + "\n");
        ASSERT_EQ(Tool({"dismount", "K"}).Exit, 0);
    }
}

// An askpass that is cancelled, gives a wrong password, or cannot be run:
// told so, nothing mounted.
TEST_F(SessionTest, AskpassFailuresAreToldAndMountNothing) {
    TV_NEED_DISKS();
    const std::string vault = MakeVault("vault.tv", "none");
    ToolOptions quiet;
    quiet.NullInput = true;
    struct Case {
        const char* name;
        std::string askpass;
        int exit;
        const char* said;
    } cases[] = {
        {"cancelled", ToolArg(Askpass("", 1)), 4, "gave none"},
        {"wrong", "", 3, "wrong password"},
        {"missing", "/nonexistent/askpass", 1, "cannot be run"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.askpass.empty()) {
            c.askpass = ToolArg(Askpass("not the password"));
        }
        const ToolResult r =
            Tool({"mount", vault, "--askpass", c.askpass, "--tries", "2"}, "", quiet);
        EXPECT_EQ(r.Exit, c.exit) << r.Err;
        EXPECT_TRUE(Has(r.Err, c.said)) << r.Err;
        EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");
    }
    const ToolResult both =
        Tool({"mount", vault, "--askpass", "/bin/true", "--password-stdin"}, Password + "\n");
    EXPECT_EQ(both.Exit, 1);
    EXPECT_TRUE(Has(both.Err, "give one of them")) << both.Err;
}

// A table with a key-file entry, a read-only one, a bad line and a noauto
// one: the bad line is refused with its number and the rest are mounted;
// a failing entry does not stop the others; mount NAME mounts one entry,
// and dismount --all takes every mounted one away.
TEST_F(SessionTest, TableIsMountedAndDismountedAsAWhole) {
    TV_NEED_DISKS();
    const std::string work = MakeVault("work.tv");
    const std::string notes = MakeVault("notes.tv");
    const std::string later = MakeVault("later.tv");
    const fs::path key = dir_.file("work.key");
    WriteText(key, "not the password\n");
    const fs::path table = dir_.file("vaults");
    const std::string folders = ToolArg(dir_.path());
    WriteText(table, "# the test's vaults\n"
                     "work  " +
                         work + "  " + folders + "/work  key-file=" + ToolArg(key) +
                         "\n"
                         "\n"
                         "notes " +
                         notes + " " + folders +
                         "/notes read-only   # looked at only\n"
                         "broken " +
                         folders +
                         "/broken.tv\n"
                         "later " +
                         later + " " + folders + "/later noauto,idle=1h\n");
    const std::string askpass = ToolArg(Askpass(Password));
    ToolOptions quiet;
    quiet.NullInput = true;
    const std::vector<std::string> all = {"mount",        "--all",     "--table",
                                          ToolArg(table), "--askpass", askpass};
    // The key file is wrong: work fails, notes is mounted all the same.
    ToolResult r = Tool(all, "", quiet);
    EXPECT_NE(r.Exit, 0);
    EXPECT_TRUE(Has(r.Err, ToolArg(table) + ", line 5: a line is NAME FILE FOLDER [OPTIONS]"))
        << r.Err;
    EXPECT_TRUE(Has(r.Err, "work (line 2) is not mounted")) << r.Err;
    EXPECT_FALSE(Has(r.Err, "notes (line")) << r.Err;
    EXPECT_TRUE(fs::exists(dir_.file("notes") / "lost+found")) << r.Out << r.Err;
    EXPECT_FALSE(fs::exists(dir_.file("broken")));
    EXPECT_FALSE(fs::exists(dir_.file("later") / "lost+found")) << "noauto is left out";
    // The key file mended: work is mounted, notes is said to be already.
    WriteText(key, Password + "\n");
    r = Tool(all, "", quiet);
    EXPECT_EQ(r.Exit, 1) << r.Err; // the bad line still
    EXPECT_TRUE(Has(r.Out, "notes: mounted on ")) << r.Out;
    EXPECT_TRUE(fs::exists(dir_.file("work") / "lost+found")) << r.Err;
    const fs::path written = dir_.file("work") / "written";
    WriteText(written, "kept");
    EXPECT_EQ(ReadText(written), "kept");
    const int refused = open((dir_.file("notes") / "written").c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(refused, -1) << "a read-only entry takes no writes";
    EXPECT_EQ(errno, EROFS);
    // One entry by its name, noauto or not.
    r = Tool({"mount", "later", "--table", ToolArg(table), "--askpass", askpass}, "", quiet);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(fs::exists(dir_.file("later") / "lost+found"));
    r = Tool({"mount", "nosuch", "--table", ToolArg(table), "--askpass", askpass}, "", quiet);
    EXPECT_EQ(r.Exit, 2) << r.Err;
    r = Tool({"dismount", "--all", "--table", ToolArg(table)});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");
    // What work held is in its vault.
    r = Tool({"mount", "work", "--table", ToolArg(table)}, "", quiet);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(ReadText(written), "kept");
    EXPECT_EQ(Tool({"dismount", "--all", "--table", ToolArg(table)}).Exit, 0);
}

// Waits up to `seconds` for the folder to be no mount any more; how long it took.
std::optional<double> WaitUntilUnmounted(const fs::path& folder, int seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        if (MountsUnder(folder).empty()) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// An idle folder goes within its limit and a few seconds (the wait is
// generous, for a loaded machine); status and list show the limit meanwhile.
// A folder with a file open stays however long it sits, and goes once the
// file is closed.
TEST_F(SessionTest, IdleFolderIsDismountedAndAHeldOneIsNot) {
    TV_NEED_DISKS();
    const std::string vault = MakeVault("vault.tv");
    const fs::path folder = dir_.file("files");
    fs::create_directory(folder);
    ToolResult r =
        Tool({"mount", vault, "--at", ToolArg(folder), "--idle", "2s", "--password-stdin"},
             Password + "\n");
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "dismounted when idle for 2s")) << r.Out;
    const auto idle = WaitUntilUnmounted(folder, 60);
    ASSERT_TRUE(idle) << "an idle folder stayed mounted for a minute";
    std::cout << "idle folder dismounted " << *idle << " s after mount returned\n";
    EXPECT_GE(*idle, 1.5);
    for (int i = 0; i < 100 && Tool({"list"}).Out != "no vault is mounted\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");

    // Held: a file open in it (and nothing read or written) for many limits.
    r = Tool({"mount", vault, "--at", ToolArg(folder), "--idle", "2s", "--password-stdin"},
             Password + "\n");
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const int held = open((folder / "lost+found").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    r = Tool({"list"});
    EXPECT_TRUE(Has(r.Out, "(idle limit 2s)")) << r.Out;
    r = Tool({"status", vault});
    EXPECT_TRUE(Has(r.Out, "; dismounted when idle for 2s")) << r.Out;
    std::this_thread::sleep_for(std::chrono::seconds(8));
    EXPECT_FALSE(MountsUnder(folder).empty()) << "a folder in use was dismounted as idle";
    close(held);
    EXPECT_TRUE(WaitUntilUnmounted(folder, 60)) << "the folder stayed once let go";
}

} // namespace
} // namespace tv::test
