// Vaults in a person's session, through the tool against the Linux
// stand-in serving disks: passwords from an askpass program with no
// terminal and no input, the vaults table mounted and dismounted as a
// whole, folders dismounted when idle, and the files that let the desktop
// know a vault (its type, its magic, the entry that opens one).
#include "support/driver/folder_needs.h"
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
#include <sys/wait.h>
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

// The shipped desktop files (types, magic, the entry and its command).
const fs::path Desktop = TV_DESKTOP_DIR;

// Runs a program with exactly this environment, in a session of its own
// with /dev/null as input; its exit status, and what it said in `said`.
int RunWithEnvironment(const std::vector<std::string>& words,
                       const std::vector<std::string>& environment, std::string& said) {
    TempDir io;
    const std::string out = io.file("out").string();
    std::vector<std::string> copy = words;
    std::vector<std::string> variables = environment;
    std::vector<char*> argv, envp;
    for (std::string& w : copy) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    for (std::string& v : variables) {
        envp.push_back(v.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int in = open("/dev/null", O_RDONLY);
        const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0 || dup2(to, 2) < 0) {
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    said = ReadText(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WhyNoFolders().empty()) {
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
                      "'\n/usr/bin/readlink /proc/$$/fd/0 >> '" + seen.string() +
                      "'\nprintf '%s\\n' '" + answer + "'\nexit " + std::to_string(status) + "\n",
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
    TV_NEED_FOLDERS();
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
    TV_NEED_FOLDERS();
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
    TV_NEED_FOLDERS();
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
    TV_NEED_FOLDERS();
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

// file(1) with the shipped magic alone names a vault, its version and its
// disk size, and nothing else as one.
TEST(DesktopFiles, FileWithTheShippedMagicNamesAVault) {
    TempDir dir;
    const std::string vault = ToolArg(dir.file("any name"));
    ASSERT_EQ(
        RunTool({"create", vault, "--size", "16M", "--filesystem", "none", "--password-stdin"},
                Password + "\n")
            .Exit,
        0);
    WriteText(dir.file("text.tv"), "TAR is not TARN\n");
    std::string said;
    const std::string magic = ToolArg(Desktop / "tarnvault.magic");
    ASSERT_EQ(RunWithEnvironment({"/usr/bin/file", "-b", "-m", magic, vault}, {}, said), 0) << said;
    EXPECT_EQ(said, "tarnvault vault, version 1, disk of 16777216 bytes\n");
    ASSERT_EQ(
        RunWithEnvironment({"/usr/bin/file", "-b", "--mime-type", "-m", magic, vault}, {}, said),
        0);
    EXPECT_EQ(said, "application/x-tarnvault\n");
    ASSERT_EQ(RunWithEnvironment({"/usr/bin/file", "-b", "-m", magic, ToolArg(dir.file("text.tv"))},
                                 {}, said),
              0);
    EXPECT_FALSE(Has(said, "tarnvault")) << said;
}

// The shipped type installed into a data folder of the test's own: the
// desktop's lookup gives it for a vault by its content and by its name.
TEST(DesktopFiles, XdgMimeGivesTheVaultType) {
    if (!fs::exists("/usr/bin/xdg-mime") || !fs::exists("/usr/bin/update-mime-database")) {
        GTEST_SKIP() << "xdg-utils or shared-mime-info is not installed";
    }
    TempDir dir;
    const fs::path data = dir.file("data");
    fs::create_directories(data / "mime" / "packages");
    fs::copy_file(Desktop / "tarnvault.xml", data / "mime" / "packages" / "tarnvault.xml");
    std::string said;
    ASSERT_EQ(
        RunWithEnvironment({"/usr/bin/update-mime-database", ToolArg(data / "mime")}, {}, said), 0)
        << said;
    const std::string vault = ToolArg(dir.file("vault.tv"));
    const std::string unnamed = ToolArg(dir.file("no suffix"));
    for (const std::string& path : {vault, unnamed}) {
        ASSERT_EQ(
            RunTool({"create", path, "--size", "16M", "--filesystem", "none", "--password-stdin"},
                    Password + "\n")
                .Exit,
            0);
    }
    const std::vector<std::string> environment = {
        "HOME=" + ToolArg(dir.path()), "XDG_DATA_HOME=" + ToolArg(data),
        "XDG_DATA_DIRS=" + ToolArg(data) + ":/usr/share", "PATH=/usr/bin:/bin"};
    for (const std::string& path : {vault, unnamed}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(
            RunWithEnvironment({"/usr/bin/xdg-mime", "query", "filetype", path}, environment, said),
            0)
            << said;
        EXPECT_EQ(said.substr(said.rfind("application/", std::string::npos)),
                  "application/x-tarnvault\n")
            << said;
    }
}

// The desktop entry's command, run as the file manager runs it: the
// password from a scripted askpass, the vault mounted at ~/Vaults/NAME and
// that folder handed to xdg-open, whose choice of program is the test's
// own (its data and config folders say a recorder opens folders).
TEST_F(SessionTest, DesktopEntryMountsAndOpensAVault) {
    TV_NEED_FOLDERS();
    if (!fs::exists("/usr/bin/xdg-open")) {
        GTEST_SKIP() << "xdg-utils is not installed";
    }
    const std::string vault = MakeVault("work.tv");
    const std::string entry = ReadText(Desktop / "tarnvault-open.desktop");
    ASSERT_TRUE(Has(entry, "\nExec=/usr/libexec/tarnvault/tarnvault-open %f\n")) << entry;
    ASSERT_TRUE(Has(entry, "\nMimeType=application/x-tarnvault;\n")) << entry;
    // The command as installed beside the tool: the built tool, reached
    // through a link where the command looks for it.
    const fs::path bin = dir_.file("bin");
    fs::create_directory(bin);
    fs::copy_file(Desktop / "tarnvault-open", bin / "tarnvault-open");
    fs::create_symlink(ToolBinary(), bin / "tarnvault");
    const fs::path home = dir_.file("home");
    const fs::path data = dir_.file("data");
    const fs::path config = dir_.file("config");
    fs::create_directories(home);
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path opened = dir_.file("opened");
    WriteText(dir_.file("recorder"),
              "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + ToolArg(opened) + "'\n", fs::perms(0755));
    WriteText(data / "applications" / "recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                  ToolArg(dir_.file("recorder")) + " %f\nMimeType=inode/directory;\n");
    WriteText(config / "mimeapps.list",
              "[Default Applications]\ninode/directory=recorder.desktop\n");
    const std::vector<std::string> environment = {
        "HOME=" + ToolArg(home),
        "XDG_DATA_HOME=" + ToolArg(data),
        "XDG_CONFIG_HOME=" + ToolArg(config),
        "XDG_DATA_DIRS=" + ToolArg(data) + ":/usr/share",
        "DISPLAY=:99", // a session with a display, as the file manager's
        "PATH=/usr/bin:/bin",
        "TARNVAULT_ASKPASS=" + ToolArg(Askpass(Password)),
        "TARNVAULT_DEVICE_DIR=" + ToolArg(standin_->dir())};
    std::string said;
    ASSERT_EQ(RunWithEnvironment({ToolArg(bin / "tarnvault-open"), vault}, environment, said), 0)
        << said;
    const fs::path folder = home / "Vaults" / "work";
    EXPECT_EQ(ReadText(opened), ToolArg(folder) + "\n");
    EXPECT_TRUE(fs::exists(folder / "lost+found")) << said;
    EXPECT_TRUE(Has(Seen(), "Password for " + vault)) << Seen();
    // Again: mounted already, it is only opened.
    fs::remove(opened);
    ASSERT_EQ(RunWithEnvironment({ToolArg(bin / "tarnvault-open"), vault}, environment, said), 0)
        << said;
    EXPECT_EQ(ReadText(opened), ToolArg(folder) + "\n");
    EXPECT_EQ(Tool({"dismount", ToolArg(folder)}).Exit, 0);
}

// A unit as built, its commands pointed at the built tool.
std::string UnitWithTool(const std::string& unit) {
    std::istringstream lines(ReadText(fs::path(TV_SESSION_UNIT_DIR) / unit));
    std::string out, line;
    while (std::getline(lines, line)) {
        for (const char* key : {"ExecStart=", "ExecStop="}) {
            if (line.rfind(key, 0) == 0) {
                const size_t command = line.find(' ');
                line = key + ToolArg(ToolBinary()) + line.substr(command);
            }
        }
        out += line + "\n";
    }
    return out;
}

// The words of a unit's line "KEY=tool words...", after the tool.
std::vector<std::string> UnitCommand(const std::string& unit, const std::string& key) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) {
            std::istringstream words(line.substr(key.size() + 1));
            std::vector<std::string> out;
            std::string word;
            words >> word; // the tool
            while (words >> word) {
                out.push_back(word);
            }
            return out;
        }
    }
    return {};
}

// Both units pass systemd's own check, and run the table's commands.
TEST(SessionUnits, VerifyAndRunTheTablesCommands) {
    if (!fs::exists("/usr/bin/systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    TempDir dir;
    const fs::path runtime = dir.file("runtime");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    struct Unit {
        const char* name;
        bool user;
        std::vector<std::string> start, stop;
    } units[] = {
        {"tarnvault-vaults.service", true, {"mount", "--all"}, {"dismount", "--all"}},
        {"tarnvault-vaults-boot.service",
         false,
         {"mount", "--all", "--key-files-only", "--table", "/etc/tarnvault/vaults"},
         {"dismount", "--all", "--table", "/etc/tarnvault/vaults"}},
    };
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.name);
        const std::string text = UnitWithTool(unit.name);
        WriteText(dir.file(unit.name), text, fs::perms(0644));
        std::vector<std::string> words = {"/usr/bin/systemd-analyze"};
        if (unit.user) {
            words.push_back("--user");
        }
        words.insert(words.end(), {"verify", "--man=no", ToolArg(dir.file(unit.name))});
        std::string said;
        EXPECT_EQ(RunWithEnvironment(words,
                                     {"XDG_RUNTIME_DIR=" + ToolArg(runtime),
                                      "HOME=" + ToolArg(dir.path()), "PATH=/usr/bin:/bin"},
                                     said),
                  0)
            << said;
        EXPECT_EQ(said, "");
        EXPECT_EQ(UnitCommand(text, "ExecStart"), unit.start);
        EXPECT_EQ(UnitCommand(text, "ExecStop"), unit.stop);
        EXPECT_TRUE(Has(text, "Type=oneshot\nRemainAfterExit=yes\n")) << text;
    }
}

// The boot unit's commands over a table of the test's own: the entry with
// a key file is mounted with no terminal, input or askpass, the one
// without is left, and the stop takes the mounted one away.
TEST_F(SessionTest, BootUnitsCommandsMountOnlyKeyFileEntries) {
    TV_NEED_FOLDERS();
    const std::string keyed = MakeVault("keyed.tv");
    const std::string asked = MakeVault("asked.tv");
    const fs::path key = dir_.file("keyed.key");
    WriteText(key, Password + "\n");
    const fs::path table = dir_.file("vaults");
    WriteText(table, "keyed " + keyed + " " + ToolArg(dir_.file("keyed")) +
                         " key-file=" + ToolArg(key) + "\nasked " + asked + " " +
                         ToolArg(dir_.file("asked")) + "\n");
    const std::string unit = UnitWithTool("tarnvault-vaults-boot.service");
    const auto withTable = [&](std::vector<std::string> words) {
        for (std::string& word : words) {
            word = word == "/etc/tarnvault/vaults" ? ToolArg(table) : word;
        }
        return words;
    };
    ToolOptions quiet;
    quiet.NullInput = true;
    ToolResult r = Tool(withTable(UnitCommand(unit, "ExecStart")), "", quiet);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(fs::exists(dir_.file("keyed") / "lost+found")) << r.Err;
    EXPECT_FALSE(fs::exists(dir_.file("asked") / "lost+found"));
    r = Tool(withTable(UnitCommand(unit, "ExecStop")));
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
}

} // namespace
} // namespace tv::test
