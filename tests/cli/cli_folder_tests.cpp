// A vault kept as a folder, through the tool, against the Linux stand-in
// serving disks: made with a file system, mounted at a folder, filled with
// a real tree, left and found again. Copies are checked byte for byte and
// file systems by their own checkers (e2fsck, fsck.exfat). Needs /dev/fuse
// and, for the loop device that a root mount uses, /dev/loop-control.
#include "creation_reference.h"
#include "support/decode/vault_oracle.h"
#include "support/driver/folder_needs.h"
#include "support/driver/standin_process.h"
#include "support/process/own_mounts.h"
#include "support/process/reachable_copy.h"
#include "support/process/stalling_file_system.h"
#include "support/process/system_program.h"
#include "support/process/test_users.h"
#include "support/test_support.h"
#include "tarnvault.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::test {
namespace {

namespace fs = std::filesystem;

const std::string Password = "folder password\n";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}


// Runs a program with an argument vector and waits; its exit status. A
// first word without a slash is a system program (SystemProgram).
int RunProgram(const std::vector<std::string>& command, std::string* output = nullptr,
               const std::string& input = "") {
    const std::vector<std::string> words = SystemCommand(command);
    int pipeFds[2];
    int inputFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0 || pipe2(inputFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(inputFds[0], STDIN_FILENO);
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : words) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    close(inputFds[0]);
    // Small inputs (a password line) fit the pipe at once.
    [[maybe_unused]] const ssize_t sent = write(inputFds[1], input.data(), input.size());
    close(inputFds[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        if (output != nullptr) {
            output->append(buffer, size_t(got));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every regular file and link under a tree, with its bytes (or target).
std::map<std::string, std::string> TreeContents(const fs::path& root) {
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            contents[name] = "link:" + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            const std::vector<uint8_t> bytes = ReadFileBytes(it->path());
            contents[name] = std::string(bytes.begin(), bytes.end());
        } else if (it->is_directory()) {
            contents[name] = "dir";
        }
    }
    return contents;
}

// Mounts of this test's drives folder or folders still in the mount table.
std::vector<std::string> MountsUnder(const fs::path& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::vector<std::string> found;
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point.rfind(dir.string(), 0) == 0) {
            found.push_back(point);
        }
    }
    return found;
}

// Loop devices set up over a file in the folder.
std::vector<std::string> LoopsOver(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/sys/block")) {
        std::ifstream backing(entry.path() / "loop" / "backing_file");
        std::string file;
        if (std::getline(backing, file) && file.rfind(dir.string(), 0) == 0) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// What a forced dismount must keep: a writer that creates one file after
// another, each answered only once its bytes and its folder entry were
// fsync'd, reports each answered number on a pipe.
std::string WrittenBytes(long number) {
    std::string bytes(1000 + size_t(number % 3000), char('a' + number % 26));
    const std::string head = std::to_string(number) + "\n";
    bytes.replace(0, head.size(), head);
    return bytes;
}

// Forks a process as the user and group (root: stay root) that runs body.
template <typename Body> pid_t ForkAs(uid_t uid, gid_t gid, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (uid != 0 && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
            _exit(126);
        }
        body();
        _exit(0);
    }
    return pid;
}

pid_t StartWriter(const fs::path& folder, uid_t uid, gid_t gid, int& report) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ForkAs(uid, gid, [&] {
        close(fds[0]);
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long number = 0; dir >= 0 && number < 1000000; ++number) {
            const std::string name = (folder / ("w" + std::to_string(number))).string();
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const std::string bytes = WrittenBytes(number);
            const bool kept = fd >= 0 &&
                              write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                              fsync(fd) == 0 && close(fd) == 0 && fsync(dir) == 0;
            if (!kept || write(fds[1], &number, sizeof number) != ssize_t(sizeof number)) {
                break;
            }
        }
    });
    close(fds[1]);
    report = fds[0];
    return pid;
}

// A writer that opens one path after another in the folder and, once they
// fail, goes on trying for a second more: it reports once it has made 20
// files, then how many it made after its first failure.
pid_t StartPersistentWriter(const fs::path& folder, uid_t uid, gid_t gid, int& report) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ForkAs(uid, gid, [&] {
        close(fds[0]);
        long madeAfter = 0;
        bool failed = false;
        auto failedAt = std::chrono::steady_clock::now();
        for (long number = 0; number < 1000000; ++number) {
            if (failed && std::chrono::steady_clock::now() - failedAt > std::chrono::seconds(1)) {
                break;
            }
            const std::string name = (folder / ("w" + std::to_string(number))).string();
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            const bool written = fd >= 0 && write(fd, "plain", 5) == 5;
            if (fd >= 0) {
                close(fd);
            }
            if (!written && !failed) {
                failed = true;
                failedAt = std::chrono::steady_clock::now();
            } else if (written && failed) {
                ++madeAfter;
            }
            if (!failed && number == 20) {
                [[maybe_unused]] const ssize_t told = write(fds[1], &number, sizeof number);
            }
        }
        [[maybe_unused]] const ssize_t told = write(fds[1], &madeAfter, sizeof madeAfter);
    });
    close(fds[1]);
    report = fds[0];
    return pid;
}

// Whether a file cannot be made in the folder as the user (and group),
// once whatever was mounted there is gone.
bool BareFolderRefuses(const fs::path& folder, uid_t uid, gid_t gid) {
    const fs::path file = folder / "plain";
    const pid_t pid = ForkAs(uid, gid, [&] {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        _exit(fd >= 0 ? 1 : 0);
    });
    int status = 0;
    waitpid(pid, &status, 0);
    std::error_code ignored;
    fs::remove(file, ignored);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The last number the writer had answered by now (-1: none), without waiting
// unless `wait`: then until the writer is gone.
long LastAnswered(int report, long last, bool wait) {
    if (!wait) {
        fcntl(report, F_SETFL, O_NONBLOCK);
    }
    long number = 0;
    while (read(report, &number, sizeof number) == ssize_t(sizeof number)) {
        last = number;
    }
    return last;
}

// A process that only sits in the folder (its working folder) until killed.
pid_t StartHolder(const fs::path& folder, uid_t uid, gid_t gid) {
    const pid_t pid = ForkAs(uid, gid, [&] {
        if (chdir(folder.c_str()) == 0) {
            execl("/bin/sleep", "/bin/sleep", "600", static_cast<char*>(nullptr));
        }
        _exit(127);
    });
    const fs::path cwd = "/proc/" + std::to_string(pid) + "/cwd";
    for (int i = 0; i < 300; ++i) {
        std::error_code ignored;
        if (fs::read_symlink(cwd, ignored) == folder) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// Reaps a process that should end soon, killing it after 30 s; whether it
// ended by itself.
bool EndsSoon(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Every file the writer had answered, with its bytes.
::testing::AssertionResult AllAnsweredThere(const fs::path& folder, long last) {
    for (long number = 0; number <= last; ++number) {
        const fs::path file = folder / ("w" + std::to_string(number));
        std::error_code missing;
        if (!fs::exists(file, missing)) {
            return ::testing::AssertionFailure() << "answered file " << file << " is lost";
        }
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        const std::string wanted = WrittenBytes(number);
        if (std::string(bytes.begin(), bytes.end()) != wanted) {
            return ::testing::AssertionFailure() << "answered file " << file << " changed";
        }
    }
    return ::testing::AssertionSuccess();
}

// Starts the next stand-in on the device folder that standin serves, as
// `how` says: it takes every vault over, and the one before leaves by
// itself, with 0, dismounting nothing. The successor takes standin's place;
// the one before is kept in before (it owns the device folder).
::testing::AssertionResult HandOver(std::unique_ptr<StandinProcess>& standin, StandinStart how,
                                    std::vector<std::unique_ptr<StandinProcess>>& before) {
    how.Dir = standin->dir();
    std::unique_ptr<StandinProcess> successor = std::make_unique<StandinProcess>(how);
    const int status = standin->WaitForExit(10000);
    before.push_back(std::move(standin));
    standin = std::move(successor);
    if (status != 0) {
        return ::testing::AssertionFailure()
               << "the stand-in before ended with status " << status << " (-1: still there)";
    }
    return ::testing::AssertionSuccess();
}

// A writer counting files in folder (as uid:gid, see StartWriter) runs
// across three hand-overs, getting on after each, and is stopped; *last is
// the last file it answered.
::testing::AssertionResult
WriteAcrossHandOvers(const fs::path& folder, uid_t uid, gid_t gid,
                     std::unique_ptr<StandinProcess>& standin, const StandinStart& how,
                     std::vector<std::unique_ptr<StandinProcess>>& before, long* last) {
    int report = -1;
    const pid_t writer = StartWriter(folder, uid, gid, report);
    if (writer <= 0) {
        return ::testing::AssertionFailure() << "no writer";
    }
    // Up to 10 s for the writer to answer more files past *last.
    const auto answersMore = [&](long more) {
        const long wanted = *last + more;
        for (int i = 0; i < 1000 && *last < wanted; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            *last = LastAnswered(report, *last, false);
        }
        return *last >= wanted;
    };
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (!answersMore(50)) {
        result = ::testing::AssertionFailure() << "the writer does not get on";
    }
    for (int round = 0; round < 3 && result; ++round) {
        result = HandOver(standin, how, before);
        if (result && !answersMore(20)) {
            result = ::testing::AssertionFailure() << "the writer got no further after hand-over "
                                                   << round + 1 << " (at " << *last << ")";
        }
    }
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    fcntl(report, F_SETFL, 0);
    *last = LastAnswered(report, *last, true);
    close(report);
    return result;
}

class FolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WhyNoFolders().empty()) {
            return;
        }
        StandinStart start;
        start.ServeDrives = true;
        standin_ = std::make_unique<StandinProcess>(start);
        standin_dir_ = standin_->dir();
        folder_ = dir_.file("files");
        fs::create_directory(folder_);
    }
    void TearDown() override {
        if (standin_ == nullptr) {
            return;
        }
        // Whatever a failed test left: the folder, then the vaults.
        for (const std::string& point : MountsUnder(dir_.path())) {
            umount2(point.c_str(), MNT_DETACH);
        }
        standin_.reset();
        EXPECT_TRUE(MountsUnder(dir_.path()).empty());
        EXPECT_TRUE(LoopsOver(standin_dir_).empty());
    }

    ToolResult Tool(const std::vector<std::string>& args, const std::string& input = "") {
        return RunTool(args, input);
    }
    // A plain dismount of the letter, with what the tool said when it fails.
    ::testing::AssertionResult Dismounts(const std::string& letter) {
        const ToolResult r = Tool({"dismount", letter});
        if (r.Exit == 0) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "dismount " << letter << ": exit " << r.Exit << ": " << r.Err;
    }
    std::string Vault(const std::string& name = "vault.tv") const {
        return ToolArg(dir_.file(name));
    }
    std::string Folder() const { return ToolArg(folder_); }
    std::string Served(char letter) const {
        return ToolArg(standin_->drivesDir() / std::string(1, letter));
    }

    TempDir dir_;
    fs::path folder_;
    fs::path standin_dir_;
    std::vector<std::unique_ptr<StandinProcess>> before_; // handed over, owning the folder
    std::unique_ptr<StandinProcess> standin_;
};

// create -> mount --at -> copy a real tree in -> dismount -> mount again ->
// the same bytes -> the file system's own check on the served disk.
TEST_F(FolderTest, WholeLivesThroughTheTool) {
    TV_NEED_FOLDERS();
    // exFAT holds no links and folds case, so it gets a tree of its own:
    // nested folders, odd sizes, a name beyond ASCII.
    const fs::path made = dir_.file("made");
    fs::create_directories(made / "a" / "b" / "c");
    fs::create_directories(made / "empty folder");
    const std::pair<const char*, size_t> files[] = {{"zero", 0},
                                                    {"one", 1},
                                                    {"a/sector", 512},
                                                    {"a/b/odd", 12345},
                                                    {"a/b/c/large", 3u << 20},
                                                    {"a/größe", 70001}};
    for (const auto& [name, size] : files) {
        WriteFileBytes(made / name, std::vector<uint8_t>(size, uint8_t(size * 7 + 1)));
    }
    struct Life {
        const char* name;
        std::vector<std::string> create; // what create is given besides the path
        fs::path tree;                   // copied in
        std::vector<std::string> check;  // the checker, before the served disk's path
    };
    const Life lives[] = {
        {"ext4, the default", {}, "/usr/include/linux", {"e2fsck", "-fn"}},
        {"exfat", {"--filesystem", "exfat", "--label", "-shared"}, made, {"fsck.exfat", "-n"}},
    };
    int number = 0;
    for (const Life& life : lives) {
        ASSERT_TRUE(fs::is_directory(life.tree));
        const auto original = TreeContents(life.tree);
        SCOPED_TRACE(life.name);
        const std::string vault = Vault("life" + std::to_string(++number) + ".tv");
        std::vector<std::string> create = {"create", vault, "--size", "256M", "--password-stdin"};
        create.insert(create.end(), life.create.begin(), life.create.end());
        ToolResult r = Tool(create, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, "next: mkdir DIR, then tarnvault mount " + vault + " --at DIR"))
            << r.Out;

        r = Tool({"mount", vault, "--at", Folder(), "--password-stdin"}, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, "(a free letter); its files are at " + Folder())) << r.Out;
        fs::copy(life.tree, folder_ / "tree",
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        r = Tool({"list", "--json"});
        EXPECT_TRUE(Has(r.Out, "\"folder\":\"" + Folder() + "\"")) << r.Out;
        r = Tool({"dismount", Folder()});
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(MountsUnder(dir_.path()).empty());

        r = Tool({"mount", vault, "K", "--at", Folder(), "--password-stdin"}, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(TreeContents(folder_ / "tree") == original) << "the tree came back changed";
        r = Tool({"status", vault, "--json"});
        EXPECT_TRUE(Has(r.Out, "\"letter\":\"K\"")) << r.Out;
        EXPECT_TRUE(Has(r.Out, "\"folder\":\"" + Folder() + "\"")) << r.Out;
        ASSERT_TRUE(Dismounts("K"));

        // Mounted as a raw disk, the file system's own checker finds it clean.
        r = Tool({"mount", vault, "K", "--password-stdin"}, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, "next: its ")) << r.Out;
        std::vector<std::string> check = life.check;
        check.push_back(Served('K'));
        std::string said;
        EXPECT_EQ(RunProgram(check, &said), 0) << said;
        EXPECT_TRUE(Dismounts("K"));
    }
}

// Whoever holds the vault may have put anything into its file system:
// root's folder over it runs no set-user-id program with its owner's
// rights, and opens no device node found in it.
TEST_F(FolderTest, RootsFolderGrantsNothingFromTheDisk) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "N", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::permissions(folder_, fs::perms(0755));
    const fs::path program = folder_ / "id";
    fs::copy_file("/usr/bin/id", program);
    ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(program.c_str(), 04755), 0);
    const TestUser user = MakeTestUser(61790);
    std::vector<std::string> words = AsUserWords(user);
    words.insert(words.end(), {ToolArg(program), "-u"});
    std::string said;
    EXPECT_EQ(RunProgram(words, &said), 0) << said;
    EXPECT_EQ(said, std::to_string(user.Uid) + "\n") << "the set-user-id bit took effect";
    ASSERT_EQ(mknod((folder_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    const int node = open((folder_ / "null").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_LT(node, 0) << "a device node on the disk was opened";
    if (node >= 0) {
        close(node);
    }
    EXPECT_TRUE(Dismounts("N"));
}

// A folder in use is not left: the holder is named, nothing is dismounted.
TEST_F(FolderTest, BusyFolderNamesItsHolder) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "M", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    const pid_t holder = fork();
    if (holder == 0) {
        if (chdir(folder_.c_str()) == 0) {
            execl("/bin/sleep", "/bin/sleep", "600", static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    // The child is in the folder once its working folder is there.
    const fs::path cwd = "/proc/" + std::to_string(holder) + "/cwd";
    for (int i = 0; i < 200 && fs::read_symlink(cwd) != folder_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const std::string& operand : {Folder(), std::string("M")}) {
        SCOPED_TRACE(operand);
        const ToolResult r = Tool({"dismount", operand});
        EXPECT_EQ(r.Exit, 6);
        EXPECT_TRUE(Has(r.Err, Folder() + " is in use by " + std::to_string(holder) + " (sleep)"))
            << r.Err;
        EXPECT_TRUE(Has(r.Err, "nothing was dismounted")) << r.Err;
        EXPECT_TRUE(Has(Tool({"which", "M", "--json"}).Out, "\"folder\":\"" + Folder() + "\""));
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(Dismounts("M"));
}

// --force while a writer is active: every write the writer had confirmed
// (fsync returned) is there when the vault is mounted again.
TEST_F(FolderTest, ForcedDismountKeepsEveryConfirmedWrite) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "F", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    constexpr size_t Record = 4096;
    std::atomic<long> confirmed{-1};
    std::atomic<bool> started{false};
    std::thread writer([&] {
        const int fd = open((folder_ / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            started = true;
            return;
        }
        std::vector<char> record(Record);
        for (long i = 0; i < 100000; ++i) {
            std::memset(record.data(), 'a' + int(i % 26), Record);
            std::memcpy(record.data(), &i, sizeof i);
            if (pwrite(fd, record.data(), Record, off_t(i) * off_t(Record)) != ssize_t(Record) ||
                fsync(fd) != 0) {
                break;
            }
            confirmed = i;
            started = true;
        }
        started = true;
        close(fd);
    });
    while (!started) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const ToolResult r = Tool({"dismount", "F", "--force"});
    const long atAnswer = confirmed;
    writer.join();
    ASSERT_EQ(r.Exit, 0) << r.Err;
    ASSERT_GE(atAnswer, 0);

    ASSERT_EQ(Tool({"mount", Vault(), "F", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    const std::vector<uint8_t> log = ReadFileBytes(folder_ / "log");
    ASSERT_GE(log.size(), size_t(atAnswer + 1) * Record);
    for (long i = 0; i <= atAnswer; ++i) {
        long stored = -1;
        std::memcpy(&stored, log.data() + size_t(i) * Record, sizeof stored);
        ASSERT_EQ(stored, i) << "confirmed record " << i << " is lost";
        ASSERT_EQ(log[size_t(i) * Record + Record - 1], uint8_t('a' + int(i % 26)));
    }
    EXPECT_TRUE(Dismounts("F"));
}

// The way a forced dismount lost files: a writer creating files, a holder
// sitting in the folder, then --force. The kernel's file system is shut
// down before its disk goes: every answered fsync is there after a
// remount, the writer gets errors rather than answers, and the file system
// is clean.
TEST_F(FolderTest, ForcedDismountWithHolderKeepsEveryAnsweredFile) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "H", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    const pid_t holder = StartHolder(folder_, 0, 0);
    int report = -1;
    const pid_t writer = StartWriter(folder_, 0, 0, report);
    ASSERT_GT(writer, 0);
    long last = -1;
    for (int i = 0; i < 1000 && last < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = LastAnswered(report, last, false);
    }
    ASSERT_GE(last, 50) << "the writer does not get on";
    const ToolResult r = Tool({"dismount", "H", "--force"});
    EXPECT_TRUE(EndsSoon(writer)) << "the writer was still answered after the dismount";
    fcntl(report, F_SETFL, 0);
    last = LastAnswered(report, last, true);
    close(report);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "") << "nothing needed saying";
    EXPECT_TRUE(Has(r.Out, std::to_string(holder) + " (sleep)")) << "the cut-off holder is named";

    ASSERT_EQ(Tool({"mount", Vault(), "H", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    EXPECT_TRUE(AllAnsweredThere(folder_, last));
    ASSERT_TRUE(Dismounts("H"));
    ASSERT_EQ(Tool({"mount", Vault(), "H", "--password-stdin"}, Password).Exit, 0);
    std::string checked;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", Served('H')}, &checked), 0) << checked;
    EXPECT_TRUE(Dismounts("H"));
}

// A restart by hand: the next stand-in started on the same device folder
// takes the mounted vault over live, three times, while a writer counts
// files in root's folder. The writer gets on after each; the table, the
// tool's dismount and every answered file survive, and the file system is
// clean. Only root reaches the hand-over socket.
TEST_F(FolderTest, AWriterKeepsEveryFileAcrossHandOvers) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "R", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    StandinStart how;
    how.ServeDrives = true;
    long last = -1;
    EXPECT_TRUE(WriteAcrossHandOvers(folder_, 0, 0, standin_, how, before_, &last));
    EXPECT_NE(standin_->Errors().find("took 1 vault over from the stand-in before"),
              std::string::npos)
        << standin_->Errors();

    // The records' memfd, with the keys, is gone from the successor.
    std::error_code ignored;
    for (const fs::directory_entry& fd :
         fs::directory_iterator("/proc/" + std::to_string(standin_->pid()) + "/fd", ignored)) {
        EXPECT_EQ(fs::read_symlink(fd.path(), ignored).string().find("tarnvault-handover"),
                  std::string::npos);
    }
    const fs::path handover = standin_dir_ / "HANDOVER";
    struct stat st {};
    ASSERT_EQ(lstat(handover.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode) && (st.st_mode & 0777) == 0600 && st.st_uid == 0);
    const pid_t knocker = ForkAs(65534, 65534, [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, handover.c_str(), sizeof(address.sun_path) - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 1 : 0);
    });
    int knocked = 0;
    waitpid(knocker, &knocked, 0);
    EXPECT_TRUE(WIFEXITED(knocked) && WEXITSTATUS(knocked) == 0) << "a user reached the socket";

    const ToolResult listed = Tool({"list"});
    EXPECT_NE(listed.Out.find("R:"), std::string::npos) << listed.Out;
    ASSERT_TRUE(Dismounts("R"));
    ASSERT_EQ(Tool({"mount", Vault(), "R", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    EXPECT_TRUE(AllAnsweredThere(folder_, last));
    ASSERT_TRUE(Dismounts("R"));
    ASSERT_EQ(Tool({"mount", Vault(), "R", "--password-stdin"}, Password).Exit, 0);
    std::string checked;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", Served('R')}, &checked), 0) << checked;
    EXPECT_TRUE(Dismounts("R"));
}

// A stand-in told to serve its disks elsewhere (--drives DIR) links that
// folder from its device folder: mount --at, status, list and dismount of
// the folder all find the served disk there.
TEST_F(FolderTest, DrivesFolderElsewhereWorksEndToEnd) {
    TV_NEED_FOLDERS();
    standin_.reset();
    const fs::path elsewhere = dir_.file("served elsewhere");
    StandinStart start;
    start.ServeDrives = true;
    start.Arguments = {"--drives", elsewhere.string()};
    standin_ = std::make_unique<StandinProcess>(start);
    EXPECT_EQ(fs::read_symlink(standin_->dir() / "drives"), elsewhere);

    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ToolResult r = Tool({"mount", Vault(), "E", "--at", Folder(), "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    WriteFileBytes(folder_ / "kept", std::vector<uint8_t>(5000, 0x42));
    const std::string disk = ToolArg(elsewhere / "E");
    r = Tool({"status", Vault(), "--json"});
    EXPECT_TRUE(Has(r.Out, "\"disk_file\":\"" + disk + "\"")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "\"folder\":\"" + Folder() + "\"")) << r.Out;
    r = Tool({"status", Vault()});
    EXPECT_TRUE(Has(r.Out, "its files are at " + Folder())) << r.Out;
    r = Tool({"list"});
    EXPECT_TRUE(Has(r.Out, "(files at " + Folder() + ")")) << r.Out;
    r = Tool({"list", "--json"});
    EXPECT_TRUE(Has(r.Out, "\"folder\":\"" + Folder() + "\"")) << r.Out;
    r = Tool({"dismount", Folder()});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");
    ASSERT_EQ(Tool({"mount", Vault(), "E", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    EXPECT_TRUE(ReadFileBytes(folder_ / "kept") == std::vector<uint8_t>(5000, 0x42));
    EXPECT_TRUE(Dismounts(Folder()));
    EXPECT_TRUE(LoopsOver(elsewhere).empty());
}

// create learns the room on the target's file system before any password
// is asked (no password is given here), and leaves no file.
TEST_F(FolderTest, CreateWithoutRoomIsRefusedFirst) {
    TV_NEED_FOLDERS();
    const fs::path small = dir_.file("small");
    fs::create_directory(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m"), 0);
    const std::string vault = ToolArg(small / "big.tv");
    const ToolResult r = Tool({"create", vault, "--size", "64M"});
    EXPECT_EQ(r.Exit, 9) << r.Err;
    EXPECT_EQ(r.Err, "tarnvault: there is no room for " + vault +
                         ": it needs 64 MiB (67109376 bytes), and its file system has 8 MiB "
                         "(8388608 bytes) free\n");
    EXPECT_FALSE(fs::exists(small / "big.tv"));
    umount2(small.c_str(), MNT_DETACH);
}

// A read-only mount says so in list, status and info, as text and JSON; a
// folder or vault path with a line end in it is shown escaped everywhere.
TEST_F(FolderTest, ReadOnlyAndOddPathsShowEverywhere) {
    TV_NEED_FOLDERS();
    const std::string vault = Vault("odd\nname.tv");
    const std::string shownVault = ToolArg(dir_.file("odd\\x0aname.tv"));
    const fs::path odd = dir_.file("files\nhere");
    fs::create_directory(odd);
    const std::string shownFolder = ToolArg(dir_.file("files\\x0ahere"));
    ASSERT_EQ(Tool({"create", vault, "--size", "16M", "--password-stdin"}, Password).Exit, 0);
    ToolResult r = Tool(
        {"mount", vault, "R", "--at", ToolArg(odd), "--read-only", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "mounted " + shownVault + " on R:, read-only; its files are at " +
                         shownFolder + "\n");
    struct Shown {
        std::vector<std::string> args;
        std::string said;
    };
    const Shown rows[] = {
        {{"list"}, "R:  " + shownVault + "  (read-only)  (files at " + shownFolder + ")\n"},
        {{"list", "--json"}, "\"read_only\":true"},
        {{"status", vault}, shownVault + " is mounted on R:, read-only; "},
        {{"status", vault}, "; its files are at " + shownFolder + "\n"},
        {{"status", vault, "--json"}, "\"read_only\":true"},
        {{"info", vault}, "mounted:      on R:, read-only"},
        {{"info", vault}, "folder:       " + shownFolder + "\n"},
        {{"info", vault, "--json"}, "\"read_only\":true"},
        {{"which", "R", "--json"}, "\"read_only\":true"},
    };
    for (const Shown& row : rows) {
        SCOPED_TRACE(row.args[0]);
        r = Tool(row.args);
        EXPECT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, row.said)) << r.Out;
    }
    ASSERT_TRUE(Dismounts("R"));
    ASSERT_EQ(Tool({"mount", vault, "R", "--password-stdin"}, Password).Exit, 0);
    EXPECT_TRUE(Has(Tool({"list", "--json"}).Out, "\"read_only\":false"));
    EXPECT_EQ(Tool({"list"}).Out, "R:  " + shownVault + "\n");
    ASSERT_TRUE(Dismounts("R"));
}

// check runs the file system's own checker on a free letter: read-only
// (the vault file stays byte for byte) unless --repair, which mends what
// it finds; a mounted vault is refused.
TEST_F(FolderTest, CheckFindsAndRepairsTheFileSystem) {
    TV_NEED_FOLDERS();
    const std::string vault = Vault();
    ASSERT_EQ(Tool({"create", vault, "--size", "16M", "--password-stdin"}, Password).Exit, 0);
    ToolResult r = Tool({"check", vault, "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "the ext4 file system of " + vault + " is clean\n");
    r = Tool({"check", vault, "--json", "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "\"file_system\":\"ext4\",\"checker\":\"e2fsck\",\"checker_exit\":0,"
                           "\"clean\":true,\"repaired\":false"))
        << r.Out;

    // lost+found's link count made wrong on the raw disk.
    ASSERT_EQ(Tool({"mount", vault, "C", "--password-stdin"}, Password).Exit, 0);
    std::string said;
    ASSERT_EQ(RunProgram({"debugfs", "-w", "-R", "set_inode_field <11> links_count 7", Served('C')},
                         &said),
              0)
        << said;
    ASSERT_TRUE(Dismounts("C"));
    const std::vector<uint8_t> damaged = ReadFileBytes(dir_.file("vault.tv"));
    r = Tool({"check", vault, "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 12) << r.Err;
    EXPECT_TRUE(Has(r.Err, "tarnvault: the ext4 file system of " + vault +
                               " has errors: mend them with tarnvault check " + vault +
                               " --repair\n"))
        << r.Err;
    EXPECT_TRUE(ReadFileBytes(dir_.file("vault.tv")) == damaged) << "a check changed the vault";
    r = Tool({"check", vault, "--repair", "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "repaired the ext4 file system of " + vault + "\n");
    r = Tool({"check", vault, "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 0) << r.Err << r.Out;
    EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");

    ASSERT_EQ(Tool({"mount", vault, "C", "--password-stdin"}, Password).Exit, 0);
    r = Tool({"check", vault, "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 6);
    EXPECT_TRUE(Has(r.Err, vault + " is mounted on C: dismount it first")) << r.Err;
    EXPECT_TRUE(Dismounts("C"));
}

// resize grows a vault: the new sectors are what creation makes (read by
// the test's own decoder), the header and its key block's copy take the
// new size, an ext4 file system grows with it and keeps its files; a grow
// cut short by Ctrl+C leaves the vault whole at its old size.
TEST_F(FolderTest, ResizeGrowsTheVaultAndItsFileSystem) {
    TV_NEED_FOLDERS();
    const std::u16string password = u"folder password";
    // A raw disk: every sector, old and new, deciphers to zeros.
    const std::string raw = Vault("raw.tv");
    ASSERT_EQ(
        Tool({"create", raw, "--size", "1M", "--filesystem", "none", "--password-stdin"}, Password)
            .Exit,
        0);
    ToolResult r = Tool({"resize", raw, "--size", "3M", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "grew " + raw + " from 1 MiB to 3 MiB (3145728 bytes); its disk is raw\n");
    const std::vector<uint8_t> file = ReadFileBytes(dir_.file("raw.tv"));
    ASSERT_EQ(file.size(), 3145728u + 512u);
    const ::oracle::Decoded decoded = ::oracle::DecodeVault(file, password);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.diskSize, 3145728u);
    EXPECT_EQ(::oracle::FirstNonZeroDataOffset(file, decoded.passwordKey), 0u);
    // The first, a middle and the last new sector by the decoder's own
    // encoding, and the whole grown file what CreateDisk makes at the new
    // size from the same key, salt and identifier.
    for (const uint64_t sector : {uint64_t(2048), uint64_t(4096), uint64_t(6143)}) {
        const auto at = file.begin() + std::ptrdiff_t(512 + 512 * sector);
        EXPECT_EQ(std::vector<uint8_t>(at, at + 512),
                  ::oracle::ZeroSector(decoded.passwordKey, sector))
            << "sector " << sector;
    }
    EXPECT_TRUE(CreateDiskBytes(dir_.file("library.tv"), password, 3145728u, decoded.vaultKey,
                                decoded.salt, decoded.vaultId) == file)
        << "the grown file differs from CreateDisk's at its new size";
    EXPECT_FALSE(fs::exists(dir_.file("raw.tv.resize-header")));
    r = Tool({"resize", raw, "--size", "2M", "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_TRUE(Has(r.Err, "resize only grows a vault: 2M is not larger than its disk of 3 MiB"))
        << r.Err;

    // ext4 with files: grown, every file read back, the room there.
    const std::string vault = Vault();
    ASSERT_EQ(Tool({"create", vault, "--size", "16M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", vault, "G", "--at", Folder(), "--password-stdin"}, Password).Exit, 0);
    fs::copy("/usr/include/linux", folder_ / "tree",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto original = TreeContents(folder_ / "tree");
    r = Tool({"resize", vault, "--size", "48M", "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 6) << "refused while mounted";
    ASSERT_TRUE(Dismounts(Folder()));
    r = Tool({"resize", vault, "--size", "48M", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "; its ext4 file system grew with it")) << r.Out;
    ASSERT_EQ(Tool({"mount", vault, "G", "--at", Folder(), "--password-stdin"}, Password).Exit, 0);
    EXPECT_TRUE(TreeContents(folder_ / "tree") == original) << "a file changed in the grow";
    struct statvfs room {};
    ASSERT_EQ(statvfs(folder_.c_str(), &room), 0);
    EXPECT_GT(uint64_t(room.f_blocks) * room.f_frsize, 40u << 20);
    ASSERT_TRUE(Dismounts("G"));
    ASSERT_EQ(Tool({"check", vault, "--password-stdin"}, Password).Exit, 0);

    // Cut short: Ctrl+C while the new sectors are written.
    const std::string cut = Vault("cut.tv");
    ASSERT_EQ(
        Tool({"create", cut, "--size", "1M", "--filesystem", "none", "--password-stdin"}, Password)
            .Exit,
        0);
    const std::vector<uint8_t> before = ReadFileBytes(dir_.file("cut.tv"));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        signal(SIGINT, SIG_DFL); // as a shell's foreground job, however this test was started
        dup2(input[0], STDIN_FILENO);
        close(input[1]);
        execl(ToolBinary().c_str(), "tarnvault", "resize", cut.c_str(), "--size", "8G",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], Password.data(), Password.size()), ssize_t(Password.size()));
    close(input[1]);
    for (int i = 0; i < 1000 && fs::file_size(dir_.file("cut.tv")) <= before.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(tool, SIGINT);
    int status = 0;
    waitpid(tool, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(ReadFileBytes(dir_.file("cut.tv")) == before) << "the vault is not as it was";
    r = Tool({"mount", cut, "G", "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Dismounts("G"));

    // Ended hard while appending (as by SIGKILL): the file is longer than
    // its header says and the header backup stays; the next resize cuts it
    // back to the old vault first, then grows it.
    std::vector<uint8_t> longer = before;
    longer.resize(before.size() + 7 * 512, 0x77);
    WriteFileBytes(dir_.file("cut.tv"), longer);
    WriteFileBytes(dir_.file("cut.tv.resize-header"),
                   std::vector<uint8_t>(before.begin(), before.begin() + 512));
    r = Tool({"resize", cut, "--size", "2M", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "an earlier grow of " + cut +
                               " did not finish: it is back at its old size of 1 MiB\n"))
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "grew " + cut + " from 1 MiB to 2 MiB")) << r.Out;
    EXPECT_FALSE(fs::exists(dir_.file("cut.tv.resize-header")));
    const std::vector<uint8_t> regrown = ReadFileBytes(dir_.file("cut.tv"));
    const ::oracle::Decoded again = ::oracle::DecodeVault(regrown, password);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.diskSize, 2u << 20);
    EXPECT_EQ(::oracle::FirstNonZeroDataOffset(regrown, again.passwordKey), 0u);
}

// A resize killed (SIGKILL, which no handler sees) while it appends: the
// file is longer than its header says, by whole sectors, with the old
// header still in place, and the header backup it made first is there; the
// next resize cuts the file back to the old vault first, then grows it.
TEST_F(FolderTest, AResizeKilledWhileItAppendsIsCutBackByTheNext) {
    TV_NEED_FOLDERS();
    const std::u16string password = u"folder password";
    const std::string killed = Vault("killed.tv");
    ASSERT_EQ(Tool({"create", killed, "--size", "1M", "--filesystem", "none", "--password-stdin"},
                   Password)
                  .Exit,
              0);
    const fs::path file = dir_.file("killed.tv");
    const fs::path backup = dir_.file("killed.tv.resize-header");
    const std::vector<uint8_t> before = ReadFileBytes(file);
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[1]);
        execl(ToolBinary().c_str(), "tarnvault", "resize", killed.c_str(), "--size", "8G",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], Password.data(), Password.size()), ssize_t(Password.size()));
    close(input[1]);
    for (int i = 0; i < 3000 && fs::file_size(file) <= before.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(tool, SIGKILL);
    int status = 0;
    waitpid(tool, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const uint64_t length = fs::file_size(file);
    ASSERT_GT(length, before.size()) << "killed before it appended";
    EXPECT_EQ((length - before.size()) % 512, 0u);
    std::vector<uint8_t> header(512);
    {
        std::ifstream in(file, std::ios::binary);
        in.read(reinterpret_cast<char*>(header.data()), std::streamsize(header.size()));
    }
    EXPECT_TRUE(std::equal(header.begin(), header.end(), before.begin())) << "the header changed";
    ASSERT_TRUE(fs::exists(backup)) << "no header backup was left";
    const std::vector<uint8_t> kept = ReadFileBytes(backup);
    ASSERT_GE(kept.size(), 512u);
    EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + 512, before.begin()))
        << "the backup is not the old header";

    const ToolResult r = Tool({"resize", killed, "--size", "2M", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "an earlier grow of " + killed +
                               " did not finish: it is back at its old size of 1 MiB\n"))
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "grew " + killed + " from 1 MiB to 2 MiB")) << r.Out;
    EXPECT_FALSE(fs::exists(backup));
    const std::vector<uint8_t> regrown = ReadFileBytes(file);
    const ::oracle::Decoded again = ::oracle::DecodeVault(regrown, password);
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.diskSize, 2u << 20);
    EXPECT_EQ(::oracle::FirstNonZeroDataOffset(regrown, again.passwordKey), 0u);
}

// --read-only refuses writes and leaves the vault file byte for byte; a
// vault file that cannot be written mounts read-only by itself, and says so.
TEST_F(FolderTest, ReadOnlyFolderChangesNothing) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "R", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    WriteFileBytes(folder_ / "kept", std::vector<uint8_t>(10000, 7));
    ASSERT_TRUE(Dismounts("R"));
    const std::vector<uint8_t> before = ReadFileBytes(dir_.file("vault.tv"));

    // The same file through a read-only view of its folder.
    const fs::path view = dir_.file("view");
    fs::create_directory(view);
    ASSERT_EQ(mount(dir_.path().c_str(), view.c_str(), "none", MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("none", view.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {"--read-only", {"mount", Vault(), "R", "--read-only"}, "R:, read-only; its files"},
        {"read-only vault file",
         {"mount", ToolArg(view / "vault.tv"), "R"},
         "cannot be written here: mounting it read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--at", Folder(), "--password-stdin"});
        const ToolResult r = Tool(args, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        EXPECT_TRUE(Has(r.Out, c.said)) << r.Out;
        EXPECT_TRUE(ReadFileBytes(folder_ / "kept") == std::vector<uint8_t>(10000, 7));
        errno = 0;
        EXPECT_EQ(open((folder_ / "new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600), -1);
        EXPECT_EQ(errno, EROFS);
        EXPECT_TRUE(Dismounts("R"));
        EXPECT_TRUE(ReadFileBytes(dir_.file("vault.tv")) == before);
    }
    umount2(view.c_str(), MNT_DETACH);
}

// A raw disk has no files to show: refused with how to make a file
// system, and the vault is left dismounted.
TEST_F(FolderTest, RawDiskIsRefusedAFolder) {
    TV_NEED_FOLDERS();
    ToolResult r = Tool(
        {"create", Vault(), "--size", "8M", "--filesystem", "none", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "its disk is raw")) << r.Out;
    r = Tool({"mount", Vault(), "--at", Folder(), "--password-stdin"}, Password);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_TRUE(Has(r.Err, "holds no file system")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "mkfs.ext4")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "the vault is dismounted again")) << r.Err;
    EXPECT_EQ(Tool({"list"}).Out, "no vault is mounted\n");
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    EXPECT_TRUE(MountsUnder(standin_->dir()).empty());
}

// A stand-in killed with a folder mounted leaves a dead FUSE mount with the
// folder's file system on top; the next stand-in clears both and says so,
// and the vault mounts again with a clean file system that holds what was
// written before the kill.
TEST_F(FolderTest, KilledStandinIsClearedAndTheFileSystemIsClean) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "S", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    const std::vector<uint8_t> data(300000, 0x5C);
    WriteFileBytes(folder_ / "before", data);
    sync();
    const fs::path deviceDir = standin_->dir();
    ASSERT_EQ(kill(standin_->pid(), SIGKILL), 0);
    standin_->Stop(); // reaps it
    EXPECT_FALSE(MountsUnder(dir_.path()).empty()) << "the folder stays, on a dead disk";

    StandinStart again;
    again.ServeDrives = true;
    again.Dir = deviceDir;
    auto restarted = std::make_unique<StandinProcess>(again);
    const std::string said = restarted->Errors();
    EXPECT_TRUE(Has(said, "detached " + Folder())) << said;
    EXPECT_TRUE(Has(said, "detached the stale mount of " + Served('S'))) << said;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    EXPECT_TRUE(LoopsOver(deviceDir).empty());

    const ToolResult r =
        Tool({"mount", Vault(), "S", "--at", Folder(), "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(ReadFileBytes(folder_ / "before") == data);
    ASSERT_TRUE(Dismounts("S"));
    ASSERT_EQ(Tool({"mount", Vault(), "S", "--password-stdin"}, Password).Exit, 0);
    std::string checked;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", Served('S')}, &checked), 0) << checked;
    EXPECT_TRUE(Dismounts("S"));
    restarted.reset();
}

// A clean stop of the stand-in takes the folders from its disks first: the
// folder is unmounted, its loop device gone, and its file system clean.
TEST_F(FolderTest, StoppedStandinUnmountsItsFoldersFirst) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    ASSERT_EQ(Tool({"mount", Vault(), "Q", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    WriteFileBytes(folder_ / "kept", std::vector<uint8_t>(123457, 0x33));
    const fs::path deviceDir = standin_->dir();
    const int status = standin_->Stop(); // SIGTERM
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string said = standin_->Errors();
    EXPECT_TRUE(Has(said, "unmounted " + Folder())) << said;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    EXPECT_TRUE(LoopsOver(deviceDir).empty());

    StandinStart again;
    again.ServeDrives = true;
    again.Dir = deviceDir;
    auto restarted = std::make_unique<StandinProcess>(again);
    ASSERT_EQ(Tool({"mount", Vault(), "Q", "--password-stdin"}, Password).Exit, 0);
    std::string checked;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", Served('Q')}, &checked), 0) << checked;
    EXPECT_TRUE(Dismounts("Q"));
    ASSERT_EQ(Tool({"mount", Vault(), "Q", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    EXPECT_TRUE(ReadFileBytes(folder_ / "kept") == std::vector<uint8_t>(123457, 0x33));
    EXPECT_TRUE(Dismounts("Q"));
}

// Root passes any mode bits: its bare folder is immutable as well while
// the vault is mounted there, so root's writer that goes on opening paths
// after a forced dismount gets errors too, and a plain dismount gives the
// folder back as it was.
TEST_F(FolderTest, ForcedDismountLetsNoPlainFileIn) {
    TV_NEED_FOLDERS();
    ASSERT_EQ(Tool({"create", Vault(), "--size", "64M", "--password-stdin"}, Password).Exit, 0);
    fs::permissions(folder_, fs::perms(0751));
    ASSERT_EQ(Tool({"mount", Vault(), "P", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    const pid_t holder = StartHolder(folder_, 0, 0);
    int report = -1;
    const pid_t writer = StartPersistentWriter(folder_, 0, 0, report);
    ASSERT_GT(writer, 0);
    long seen = -1;
    ASSERT_EQ(read(report, &seen, sizeof seen), ssize_t(sizeof seen)) << "the writer never got on";
    const ToolResult r = Tool({"dismount", "P", "--force"});
    EXPECT_TRUE(BareFolderRefuses(folder_, 0, 0)) << r.Out;
    long madeAfter = -1;
    EXPECT_EQ(read(report, &madeAfter, sizeof madeAfter), ssize_t(sizeof madeAfter));
    close(report);
    EXPECT_TRUE(EndsSoon(writer));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(madeAfter, 0) << "the writer made files after its first failure";
    EXPECT_TRUE(MountsUnder(folder_).empty());
    EXPECT_TRUE(fs::is_empty(folder_)) << "plain files landed in the bare folder";
    ASSERT_EQ(Tool({"mount", Vault(), "P", "--at", Folder(), "--password-stdin"}, Password).Exit,
              0);
    ASSERT_TRUE(Dismounts("P"));
    EXPECT_EQ(fs::status(folder_).permissions(), fs::perms(0751)) << "its mode came back";
    std::string flags;
    EXPECT_EQ(RunProgram({"lsattr", "-d", Folder()}, &flags), 0) << flags;
    EXPECT_EQ(flags.substr(0, flags.find(' ')).find('i'), std::string::npos) << flags;
}

// Whatever file system root's folder holds, it is root's alone: another
// local user can neither read what is in it nor write there.
TEST_F(FolderTest, RootsFolderIsClosedToOtherUsers) {
    TV_NEED_FOLDERS();
    fs::permissions(dir_.path(), fs::perms(0755)); // others may come as far as the folder
    fs::permissions(folder_, fs::perms(0755));
    const TestUser other = MakeTestUser(61792);
    for (const std::string type : {"ext4", "exfat"}) {
        SCOPED_TRACE(type);
        const std::string vault = Vault(type + ".tv");
        ASSERT_EQ(Tool({"create", vault, "--size", "16M", "--filesystem", type, "--password-stdin"},
                       Password)
                      .Exit,
                  0);
        ToolResult r = Tool({"mount", vault, "K", "--at", Folder(), "--password-stdin"}, Password);
        ASSERT_EQ(r.Exit, 0) << r.Err;
        WriteFileBytes(folder_ / "secret.txt", std::vector<uint8_t>(100, 's'));
        const fs::path secret = folder_ / "secret.txt";
        const fs::path theirs = folder_ / "theirs.txt";
        const pid_t looker = ForkAs(other.Uid, other.Gid, [&] {
            const int read = open(secret.c_str(), O_RDONLY | O_CLOEXEC);
            const int made = open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const int listed = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            _exit((read >= 0 ? 1 : 0) | (made >= 0 ? 2 : 0) | (listed >= 0 ? 4 : 0));
        });
        int status = 0;
        waitpid(looker, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "another user read the secret";
        EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "another user wrote into the folder";
        EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "another user listed the folder";
        EXPECT_FALSE(fs::exists(theirs));
        ASSERT_TRUE(Dismounts("K"));
        EXPECT_EQ(fs::status(folder_).permissions(), fs::perms(0755)) << "its mode came back";
    }
}

// Where a helper program is missing (here /usr/sbin hidden under an empty
// folder, in a mount namespace of the tool's own), the command names it and
// its package before it writes a file or asks for a password (none is given).
TEST_F(FolderTest, MissingHelperIsNamedBeforeAnyWork) {
    TV_NEED_FOLDERS();
    const std::string raw = Vault("raw.tv");
    ASSERT_EQ(
        Tool({"create", raw, "--size", "1M", "--filesystem", "none", "--password-stdin"}, Password)
            .Exit,
        0);
    const std::vector<uint8_t> before = ReadFileBytes(dir_.file("raw.tv"));
    struct Case {
        std::vector<std::string> Args;
        std::string Sentence;
    };
    const std::string made = Vault("new.tv");
    const Case cases[] = {
        {{"create", made, "--size", "16M"},
         "tarnvault: no ext4 file system can be made: mkfs.ext4 (Debian package e2fsprogs) and "
         "debugfs (Debian package e2fsprogs) are not installed"},
        {{"create", made, "--size", "16M", "--filesystem", "exfat"},
         "tarnvault: no exfat file system can be made: mkfs.exfat (Debian package exfatprogs) is "
         "not installed"},
        {{"resize", raw, "--size", "2M"},
         "e2fsck (Debian package e2fsprogs) and resize2fs (Debian "
         "package e2fsprogs) are not installed"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Args[0]);
        std::vector<std::string> words = tv::test::InOwnMountNamespace(
            {"/bin/sh", "-c", "/usr/bin/mount -t tmpfs none /usr/sbin && exec \"$0\" \"$@\"",
             ToolBinary().string()});
        words.insert(words.end(), row.Args.begin(), row.Args.end());
        words.push_back("--password-stdin");
        std::string said;
        EXPECT_EQ(RunProgram(words, &said), 9) << said;
        EXPECT_TRUE(Has(said, row.Sentence)) << said;
        EXPECT_FALSE(Has(said, "password")) << said;
    }
    EXPECT_FALSE(fs::exists(dir_.file("new.tv")));
    EXPECT_TRUE(ReadFileBytes(dir_.file("raw.tv")) == before);
}

// A resize killed while it appends (SIGKILL: nothing of the tool runs)
// leaves a file longer than its header says: info and mount name the
// unfinished grow and the command that finishes it, and that command does.
TEST_F(FolderTest, KilledGrowIsNamedWithTheCommandThatFinishesIt) {
    TV_NEED_FOLDERS();
    const std::string vault = Vault("grown.tv");
    ASSERT_EQ(Tool({"create", vault, "--size", "1M", "--filesystem", "none", "--password-stdin"},
                   Password)
                  .Exit,
              0);
    const uintmax_t before = fs::file_size(dir_.file("grown.tv"));
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        dup2(input[0], STDIN_FILENO);
        close(input[1]);
        execl(ToolBinary().c_str(), "tarnvault", "resize", vault.c_str(), "--size", "8G",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    ASSERT_EQ(write(input[1], Password.data(), Password.size()), ssize_t(Password.size()));
    close(input[1]);
    for (int i = 0; i < 1000 && fs::file_size(dir_.file("grown.tv")) <= before + (1u << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(tool, SIGKILL);
    waitpid(tool, nullptr, 0);
    ASSERT_GT(fs::file_size(dir_.file("grown.tv")), before) << "the grow never started";
    ASSERT_TRUE(fs::exists(dir_.file("grown.tv.resize-header")));
    const std::string named = "an earlier grow of " + vault + " did not finish";
    const std::string finish = "tarnvault resize " + vault + " --size SIZE";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"info", vault}, {"mount", vault, "G", "--password-stdin"}}) {
        SCOPED_TRACE(args[0]);
        const ToolResult r = Tool(args, Password);
        EXPECT_EQ(r.Exit, 2) << r.Err;
        EXPECT_TRUE(Has(r.Err, named)) << r.Err;
        EXPECT_TRUE(Has(r.Err, finish)) << r.Err;
        EXPECT_FALSE(Has(r.Err, "was it cut short, or added to?")) << r.Err;
    }
    const ToolResult r = Tool({"resize", vault, "--size", "2M", "--password-stdin"}, Password);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "grew " + vault + " from 1 MiB to 2 MiB")) << r.Out;
    EXPECT_EQ(Tool({"info", vault}).Exit, 0);
}

// A resize whose signal cannot end it at once (SIGINT ignored, as in a
// script's background job): one sentence, and it is true.
TEST_F(FolderTest, InterruptedGrowSaysOneTrueSentence) {
    TV_NEED_FOLDERS();
    const std::string vault = Vault("cut.tv");
    ASSERT_EQ(Tool({"create", vault, "--size", "1M", "--filesystem", "none", "--password-stdin"},
                   Password)
                  .Exit,
              0);
    const std::vector<uint8_t> before = ReadFileBytes(dir_.file("cut.tv"));
    int input[2];
    int errors[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(errors), 0);
    const pid_t tool = fork();
    if (tool == 0) {
        signal(SIGINT, SIG_IGN);
        dup2(input[0], STDIN_FILENO);
        dup2(errors[1], STDERR_FILENO);
        close(input[1]);
        close(errors[0]);
        execl(ToolBinary().c_str(), "tarnvault", "resize", vault.c_str(), "--size", "8G",
              "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(errors[1]);
    ASSERT_EQ(write(input[1], Password.data(), Password.size()), ssize_t(Password.size()));
    close(input[1]);
    for (int i = 0; i < 1000 && fs::file_size(dir_.file("cut.tv")) <= before.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(tool, SIGINT);
    std::string said;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(errors[0], buffer, sizeof buffer)) > 0) {
        said.append(buffer, size_t(got));
    }
    close(errors[0]);
    int status = 0;
    waitpid(tool, &status, 0);
    EXPECT_EQ(said, "tarnvault: interrupted; the vault keeps its old size\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_TRUE(ReadFileBytes(dir_.file("cut.tv")) == before) << "the vault is not as it was";
}

// A user who is not root: the same life through fuse2fs run as that user,
// the folder's files theirs. The user is made for the test (fusermount3
// wants a name for it), in the group the stand-in opens its socket to, in
// an overlay of /etc that only this process and what it starts see (a mount
// namespace of its own): the machine's accounts are never changed, and a
// parallel run under another preset makes its own.
class UserFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!WhyNoFolders().empty()) {
            return;
        }
        if (!AccountsOfOurOwn()) {
            GTEST_SKIP() << "no mount namespace with an overlay of /etc can be had for the "
                            "test's user: "
                         << std::strerror(errno);
        }
        uid_ = 61000 + unsigned(getpid()) % 3000;
        user_ = "tvfolder" + std::to_string(getpid());
        std::string said;
        ASSERT_EQ(RunProgram({"useradd", "--system", "--no-create-home", "--uid",
                              std::to_string(uid_), "--gid", std::to_string(NoGroup), user_},
                             &said),
                  0)
            << said;
        fs::permissions(dir_.path(), fs::perms(0755));
        home_ = dir_.file("home");
        fs::create_directory(home_);
        ASSERT_EQ(chown(home_.c_str(), uid_, NoGroup), 0);
    }
    void TearDown() override {
        for (const std::string& point : MountsUnder(dir_.path())) {
            if (point != "/dev/fuse") {
                umount2(point.c_str(), MNT_DETACH);
            }
        }
        standin_.reset();
        if (ownAccounts_) {
            umount2("/etc", MNT_DETACH); // the made user goes with it
        }
    }
    // This process, and what it starts, gets a mount namespace of its own
    // (kept by the later tests) with a writable overlay over /etc.
    bool AccountsOfOurOwn() {
        const fs::path upper = dir_.file("etc"), work = dir_.file("etc-work");
        const std::string layers =
            "lowerdir=/etc,upperdir=" + upper.string() + ",workdir=" + work.string();
        ownAccounts_ = fs::create_directory(upper) && fs::create_directory(work);
        // The machine's account locks (another useradd at work outside, at
        // any moment) would show through from below; they lock the
        // machine's files, not these copies. A whiteout of each lock name
        // in the upper layer hides them from this view, whenever they come.
        for (const char* file : {"passwd", "shadow", "group", "gshadow", "subuid", "subgid"}) {
            const fs::path lock = upper / (std::string(file) + ".lock");
            ownAccounts_ = ownAccounts_ && mknod(lock.c_str(), S_IFCHR, makedev(0, 0)) == 0;
        }
        ownAccounts_ = ownAccounts_ && tv::test::EnterOwnMountNamespace() &&
                       mount("overlay", "/etc", "overlay", 0, layers.c_str()) == 0;
        if (ownAccounts_) {
            // Any other lock shown already goes from this view only.
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator("/etc", ignored)) {
                if (entry.path().extension() == ".lock") {
                    fs::remove(entry.path(), ignored);
                }
            }
        }
        return ownAccounts_;
    }
    // Started by each test once the mounts it sees are settled.
    void StartStandin() {
        StandinStart start;
        start.ServeDrives = true;
        start.Arguments = {"--group", "nogroup"};
        standin_ = std::make_unique<StandinProcess>(start);
        fs::permissions(standin_->dir(), fs::perms(0755)); // the user reaches the socket
    }
    static bool FuseRootOnly() {
        return (fs::status("/dev/fuse").permissions() & fs::perms::others_write) == fs::perms::none;
    }
    // Where /dev/fuse is root's only, this process (and what it starts)
    // gets a mount namespace of its own in which a node of the same device
    // open to everyone stands over it; nothing changes outside.
    bool OpenFuseToUsers() {
        if (!FuseRootOnly()) {
            return true;
        }
        const fs::path node = dir_.file("fuse");
        return tv::test::EnterOwnMountNamespace() &&
               mknod(node.c_str(), S_IFCHR | 0666, makedev(10, 229)) == 0 &&
               chmod(node.c_str(), 0666) == 0 &&
               mount(node.c_str(), "/dev/fuse", "none", MS_BIND, nullptr) == 0;
    }

    // The tool as the user; standard output and error together.
    int AsUser(const std::vector<std::string>& args, std::string& said,
               const std::string& input = "") {
        said.clear();
        std::vector<std::string> words = AsUserWords(User(), {NoGroup});
        // An ordinary user's PATH: no sbin folder in it.
        words.insert(words.end(), {"/usr/bin/env", "PATH=" + std::string(UserPath)});
        const std::vector<std::string> tool = ReachableCommand(ToolBinary());
        words.insert(words.end(), tool.begin(), tool.end());
        words.insert(words.end(), args.begin(), args.end());
        return RunProgram(words, &said, input);
    }

    // The made account: nogroup its primary group, a group of its own and
    // the stand-in's (nogroup again) its supplementary ones.
    TestUser User() const { return TestUser{uint32_t(uid_), NoGroup, uint32_t(uid_) + 2000}; }

    static constexpr gid_t NoGroup = 65534;
    static constexpr const char* UserPath = "/usr/local/bin:/usr/bin:/bin";
    TempDir dir_;
    fs::path home_;
    uid_t uid_ = 0;
    std::string user_;
    bool ownAccounts_ = false;
    std::vector<std::unique_ptr<StandinProcess>> before_; // handed over, owning the folder
    std::unique_ptr<StandinProcess> standin_;
};

// Where only root may open /dev/fuse, the user is told so before any
// work, and nothing stays mounted.
TEST_F(UserFolderTest, RefusedWhereFuseIsRootOnly) {
    TV_NEED_FOLDERS();
    if (!FuseRootOnly()) {
        GTEST_SKIP() << "/dev/fuse is open to every user here";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "8M", "--password-stdin"}, said, Password), 0)
        << said;
    std::vector<std::string> mkdir = AsUserWords(User());
    const std::vector<std::string> make = SystemCommand({"mkdir", ToolArg(home_ / "files")});
    mkdir.insert(mkdir.end(), make.begin(), make.end());
    ASSERT_EQ(RunProgram(mkdir, &said), 0);
    EXPECT_EQ(AsUser({"mount", vault, "--at", ToolArg(home_ / "files"), "--password-stdin"}, said,
                     Password),
              11);
    EXPECT_TRUE(Has(said, "only root can mount a folder here")) << said;
    EXPECT_EQ(AsUser({"list"}, said), 0);
    EXPECT_EQ(said, "no vault is mounted\n");
}

TEST_F(UserFolderTest, WholeLifeThroughFuse2fs) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const std::string folder = ToolArg(home_ / "files");
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "64M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(home_ / "files");
    ASSERT_EQ(chown((home_ / "files").c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(AsUser({"mount", vault, "U", "--at", folder, "--password-stdin"}, said, Password), 0)
        << said;
    // Only the user who mounted it sees into a FUSE folder: look as the user.
    const auto asUser = [&](std::vector<std::string> words) {
        const std::vector<std::string> as = AsUserWords(User());
        words = SystemCommand(words);
        words.insert(words.begin(), as.begin(), as.end());
        said.clear();
        return RunProgram(words, &said);
    };
    const std::string tree = "/usr/include/linux";
    ASSERT_EQ(asUser({"cp", "-r", tree, folder + "/tree"}), 0) << said;
    ASSERT_EQ(asUser({"stat", "-c", "%u", folder + "/tree"}), 0) << said;
    EXPECT_EQ(said, std::to_string(uid_) + "\n") << "the folder's files belong to the user";
    ASSERT_EQ(AsUser({"dismount", folder}, said), 0) << said;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());
    ASSERT_EQ(AsUser({"mount", vault, "U", "--at", folder, "--password-stdin"}, said, Password), 0)
        << said;
    EXPECT_EQ(asUser({"diff", "-r", "--no-dereference", tree, folder + "/tree"}), 0) << said;
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", ToolArg(standin_->drivesDir() / "U")}, &said), 0)
        << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// The same for a user's fuse2fs folder, where the files were lost: fuse2fs
// is told to end, writes back and exits before the disk goes.
TEST_F(UserFolderTest, ForcedDismountWithHolderKeepsEveryAnsweredFile) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "64M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    const pid_t holder = StartHolder(files, uid_, NoGroup);
    int report = -1;
    const pid_t writer = StartWriter(files, uid_, NoGroup, report);
    ASSERT_GT(writer, 0);
    long last = -1;
    for (int i = 0; i < 1000 && last < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = LastAnswered(report, last, false);
    }
    ASSERT_GE(last, 50) << "the writer does not get on";
    const int dismounted = AsUser({"dismount", ToolArg(files), "--force"}, said);
    const std::string dismountSaid = said;
    EXPECT_TRUE(EndsSoon(writer)) << "the writer was still answered after the dismount";
    fcntl(report, F_SETFL, 0);
    last = LastAnswered(report, last, true);
    close(report);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(dismounted, 0) << dismountSaid;
    EXPECT_TRUE(Has(dismountSaid, "dismounted U:")) << dismountSaid;
    EXPECT_FALSE(Has(dismountSaid, "warning")) << dismountSaid;
    EXPECT_TRUE(Has(dismountSaid, std::to_string(holder) + " (sleep)"))
        << "the cut-off holder is named: " << dismountSaid;

    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    // Only the user sees into the folder: read it as the user.
    const pid_t reader =
        ForkAs(uid_, NoGroup, [&] { _exit(AllAnsweredThere(files, last) ? 0 : 1); });
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an answered file is lost";
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", ToolArg(standin_->drivesDir() / "U")}, &said), 0)
        << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// The same restart by hand for a user's fuse2fs folder: fuse2fs keeps its
// open served disk across each hand-over, and every file the user's writer
// counted is there and whole.
TEST_F(UserFolderTest, AWriterKeepsEveryFileAcrossHandOvers) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "64M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    StandinStart how;
    how.ServeDrives = true;
    how.Arguments = {"--group", "nogroup"};
    long last = -1;
    EXPECT_TRUE(WriteAcrossHandOvers(files, uid_, NoGroup, standin_, how, before_, &last));
    ASSERT_EQ(AsUser({"dismount", ToolArg(files)}, said), 0) << said;
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    const pid_t reader =
        ForkAs(uid_, NoGroup, [&] { _exit(AllAnsweredThere(files, last) ? 0 : 1); });
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an answered file is lost";
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", ToolArg(standin_->drivesDir() / "U")}, &said), 0)
        << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// The fuse2fs processes serving a folder from the served disk (their
// command line names it), with whether each is still running.
std::vector<pid_t> Fuse2fsOf(const fs::path& disk) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        if (line.rfind("fuse2fs", 0) != std::string::npos ||
            line.find("/fuse2fs") != std::string::npos) {
            if (line.find(disk.string()) != std::string::npos) {
                found.push_back(pid_t(std::stol(name)));
            }
        }
    }
    return found;
}

// Whether process pid runs (a zombie has ended).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// After a forced dismount of a user's fuse2fs folder, the served disk goes
// only once fuse2fs has exited: with the vault file on a file system that
// holds each write 2 s, fuse2fs's last write-back outlasts the tool's next
// steps. The disk is never gone while fuse2fs runs, and fuse2fs has left
// its file system marked clean.
TEST_F(UserFolderTest, AForcedDismountLeavesTheDiskUntilFuse2fsHasExited) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const fs::path backing = home_ / "backing";
    const fs::path slowly = home_ / "slowly";
    const fs::path files = home_ / "files";
    for (const fs::path& folder : {backing, slowly, files}) {
        fs::create_directory(folder);
        ASSERT_EQ(chown(folder.c_str(), uid_, NoGroup), 0);
    }
    std::string said;
    ASSERT_EQ(AsUser({"create", ToolArg(backing / "vault.tv"), "--size", "16M", "--password-stdin"},
                     said, Password),
              0)
        << said;
    tv::test::StallingFileSystem slow(backing, slowly);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const std::string vault = ToolArg(slowly / "vault.tv");
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    const fs::path disk = standin_->drivesDir() / "U";
    const std::vector<pid_t> servers = Fuse2fsOf(disk);
    ASSERT_EQ(servers.size(), 1u) << "no fuse2fs serves " << disk;
    const pid_t holder = StartHolder(files, uid_, NoGroup);
    slow.SlowWrites(true);

    std::atomic<bool> done{false};
    std::atomic<bool> goneUnderFuse2fs{false};
    std::thread watcher([&] {
        while (!done) {
            const bool running = Running(servers[0]);
            if (running && IsDriveVault('U') == 0) {
                goneUnderFuse2fs = true;
            }
            if (!running) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const int dismounted = AsUser({"dismount", ToolArg(files), "--force"}, said);
    done = true;
    watcher.join();
    const bool stillRunning = Running(servers[0]);
    slow.SlowWrites(false);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(dismounted, 0) << said;
    EXPECT_FALSE(Has(said, "warning")) << said;
    EXPECT_FALSE(goneUnderFuse2fs) << "the served disk went while fuse2fs still ran";
    EXPECT_FALSE(stillRunning) << "fuse2fs still runs after the dismount";
    EXPECT_EQ(IsDriveVault('U'), 0);

    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    EXPECT_EQ(RunProgram({"/sbin/dumpe2fs", "-h", ToolArg(disk)}, &said), 0) << said;
    EXPECT_TRUE(Has(said, "Filesystem state:         clean\n"))
        << "fuse2fs's last writes did not reach the disk: " << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// A plain stop (no successor) takes a user's fuse2fs folder first: the
// stand-in, root, may not stat or enter it, and unmounts it by its own
// record of the mounts, fuse2fs writing back on its way out, before the
// disk goes. A writer that counts a file only after an fsync of it and of
// its folder is answered no more once the disk is gone, and every file it
// counted is there and whole at the next mount; the file system is clean.
TEST_F(UserFolderTest, APlainStopWritesBackAndUnmountsTheFolderFirst) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "64M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    int report = -1;
    const pid_t writer = StartWriter(files, uid_, NoGroup, report);
    ASSERT_GT(writer, 0);
    long last = -1;
    for (int i = 0; i < 1000 && last < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = LastAnswered(report, last, false);
    }
    ASSERT_GE(last, 50) << "the writer does not get on";

    const int status = standin_->Stop(); // SIGTERM
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(EndsSoon(writer)) << "the writer was still answered after the stop";
    fcntl(report, F_SETFL, 0);
    last = LastAnswered(report, last, true);
    close(report);
    const std::string stopSaid = standin_->Errors();
    EXPECT_TRUE(Has(stopSaid, "unmounted " + ToolArg(files))) << stopSaid;
    EXPECT_FALSE(Has(stopSaid, "could not unmount")) << stopSaid;
    EXPECT_TRUE(MountsUnder(dir_.path()).empty());

    standin_.reset(); // its device folder setting goes with it, before the next one's
    StartStandin();
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    const pid_t reader =
        ForkAs(uid_, NoGroup, [&] { _exit(AllAnsweredThere(files, last) ? 0 : 1); });
    int read = 0;
    waitpid(reader, &read, 0);
    EXPECT_TRUE(WIFEXITED(read) && WEXITSTATUS(read) == 0) << "a counted file is lost";
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    EXPECT_EQ(RunProgram({"e2fsck", "-fn", ToolArg(standin_->drivesDir() / "U")}, &said), 0)
        << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// A member dismounting root's vault is told whose it is, --force or not:
// --force would be refused as well.
TEST_F(UserFolderTest, AnotherUsersVaultIsNotTheirsToDismount) {
    TV_NEED_FOLDERS();
    StartStandin();
    const std::string vault = ToolArg(dir_.file("root.tv"));
    ASSERT_EQ(RunTool({"create", vault, "--size", "4M", "--filesystem", "none", "--password-stdin"},
                      Password)
                  .Exit,
              0);
    ASSERT_EQ(RunTool({"mount", vault, "O", "--password-stdin"}, Password).Exit, 0);
    std::string said;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"dismount", "O"}, {"dismount", "O", "--force"}}) {
        EXPECT_EQ(AsUser(args, said), 11);
        EXPECT_EQ(said, "tarnvault: O: holds another user's vault: only they and root may dismount "
                        "it\n");
    }
    EXPECT_EQ(RunTool({"dismount", "O"}, "").Exit, 0);
}

// A user's folder whose file system is damaged: mount --at shows fuse2fs's
// own words and says how to mend it; check --repair mends it as the user,
// and the folder mounts again.
TEST_F(UserFolderTest, DamagedFileSystemIsToldAndMended) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "16M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    // The superblock's label changed behind its checksum, on the raw disk.
    ASSERT_EQ(AsUser({"mount", vault, "U", "--password-stdin"}, said, Password), 0) << said;
    const fs::path disk = standin_->drivesDir() / "U";
    {
        const int fd = open(disk.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "damaged", 7, 1024 + 0x78), 7);
        fsync(fd);
        close(fd);
    }
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    EXPECT_NE(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0);
    EXPECT_TRUE(
        Has(said, "fuse2fs could not mount the file system at " + ToolArg(files) + " (exit "))
        << said;
    EXPECT_TRUE(Has(said, "; it said: ")) << said;
    EXPECT_TRUE(Has(said, "the ext4 file system needs repair: mend it with tarnvault check " +
                              vault + " --repair; the vault is dismounted again"))
        << said;
    EXPECT_EQ(AsUser({"check", vault, "--repair", "--password-stdin"}, said, Password), 0) << said;
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// With an ordinary user's PATH (no sbin folder), the tool finds mkfs,
// e2fsck, resize2fs and the exFAT tools itself: create, check and resize
// all work as they do for root.
TEST_F(UserFolderTest, OrdinaryPathFindsEveryHelper) {
    TV_NEED_FOLDERS();
    StartStandin();
    std::string said;
    const std::string ext4 = ToolArg(home_ / "work.tv");
    ASSERT_EQ(AsUser({"create", ext4, "--size", "16M", "--password-stdin"}, said, Password), 0)
        << said;
    EXPECT_EQ(AsUser({"check", ext4, "--password-stdin"}, said, Password), 0) << said;
    EXPECT_TRUE(Has(said, "the ext4 file system of " + ext4 + " is clean")) << said;
    ASSERT_EQ(AsUser({"resize", ext4, "--size", "32M", "--password-stdin"}, said, Password), 0)
        << said;
    EXPECT_TRUE(Has(said, "; its ext4 file system grew with it")) << said;
    EXPECT_EQ(AsUser({"check", ext4, "--password-stdin"}, said, Password), 0) << said;

    const std::string exfat = ToolArg(home_ / "shared.tv");
    ASSERT_EQ(
        AsUser({"create", exfat, "--size", "16M", "--filesystem", "exfat", "--password-stdin"},
               said, Password),
        0)
        << said;
    EXPECT_EQ(AsUser({"check", exfat, "--password-stdin"}, said, Password), 0) << said;
    EXPECT_TRUE(Has(said, "the exfat file system of " + exfat + " is clean")) << said;
}

// A user's fresh ext4 folder is the user's throughout: lost+found too, so
// that the first `ls -la` lists everything.
TEST_F(UserFolderTest, FreshFolderIsTheOwnersThroughout) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const std::string folder = ToolArg(home_ / "files");
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "16M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(home_ / "files");
    ASSERT_EQ(chown((home_ / "files").c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(AsUser({"mount", vault, "U", "--at", folder, "--password-stdin"}, said, Password), 0)
        << said;
    std::vector<std::string> words = AsUserWords(User());
    words.insert(words.end(), {"ls", "-laR", folder});
    EXPECT_EQ(RunProgram(words, &said), 0) << said;
    EXPECT_FALSE(Has(said, "Permission denied")) << said;
    words = AsUserWords(User());
    words.insert(words.end(), {"stat", "-c", "%u:%g", folder + "/lost+found"});
    said.clear();
    EXPECT_EQ(RunProgram(words, &said), 0) << said;
    EXPECT_EQ(said, std::to_string(uid_) + ":" + std::to_string(NoGroup) + "\n");
    EXPECT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
}

// A writer that goes on opening paths in the folder after a forced
// dismount gets errors: no plain file lands in the bare folder, the next
// mount --at takes it, and a clean dismount gives the folder its mode back.
TEST_F(UserFolderTest, ForcedDismountLetsNoPlainFileIn) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "vault.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(AsUser({"create", vault, "--size", "64M", "--password-stdin"}, said, Password), 0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    ASSERT_EQ(chmod(files.c_str(), 0751), 0);
    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    const pid_t holder = StartHolder(files, uid_, NoGroup);
    int report = -1;
    const pid_t writer = StartPersistentWriter(files, uid_, NoGroup, report);
    ASSERT_GT(writer, 0);
    long seen = -1;
    ASSERT_EQ(read(report, &seen, sizeof seen), ssize_t(sizeof seen)) << "the writer never got on";
    ASSERT_EQ(AsUser({"dismount", ToolArg(files), "--force"}, said), 0) << said;
    EXPECT_TRUE(BareFolderRefuses(files, uid_, NoGroup)) << said;
    long madeAfter = -1;
    EXPECT_EQ(read(report, &madeAfter, sizeof madeAfter), ssize_t(sizeof madeAfter));
    close(report);
    EXPECT_TRUE(EndsSoon(writer));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(madeAfter, 0) << "the writer made files after its first failure";
    EXPECT_TRUE(MountsUnder(files.string()).empty());
    EXPECT_TRUE(fs::is_empty(files)) << "plain files landed in the bare folder";

    ASSERT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        0)
        << said;
    ASSERT_EQ(AsUser({"dismount", "U"}, said), 0) << said;
    EXPECT_EQ(fs::status(files).permissions(), fs::perms(0751)) << "its mode came back";
}

// exFAT is root's to mount as a folder: a user is told so, in words and
// with the exit code of no access.
TEST_F(UserFolderTest, ExfatFolderIsRootsToMount) {
    TV_NEED_FOLDERS();
    if (!OpenFuseToUsers()) {
        GTEST_SKIP() << "/dev/fuse is open to root only, and no mount namespace can be had to "
                        "open it to users";
    }
    StartStandin();
    const std::string vault = ToolArg(home_ / "shared.tv");
    const fs::path files = home_ / "files";
    std::string said;
    ASSERT_EQ(
        AsUser({"create", vault, "--size", "16M", "--filesystem", "exfat", "--password-stdin"},
               said, Password),
        0)
        << said;
    fs::create_directory(files);
    ASSERT_EQ(chown(files.c_str(), uid_, NoGroup), 0);
    EXPECT_EQ(
        AsUser({"mount", vault, "U", "--at", ToolArg(files), "--password-stdin"}, said, Password),
        11)
        << said;
    EXPECT_TRUE(Has(said, "only root can mount an exFAT file system here")) << said;
    EXPECT_TRUE(Has(said, "the vault is dismounted again")) << said;
    EXPECT_EQ(AsUser({"list"}, said), 0);
    EXPECT_EQ(said, "no vault is mounted\n");
}

} // namespace
} // namespace tv::test
