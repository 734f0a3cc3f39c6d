// The tarnvault tool as a person runs it, in a pseudo-terminal: prompts with
// echo off, a confirmation for a new password, the progress bar of create.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "tool_runner.h"

#include "tarnvault.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tv::test {
namespace {

// As a shell runs a job: the tool in a process group of its own in the
// foreground of the terminal. When it stops (Ctrl+Z), this "shell" takes the
// terminal back with echo on, as shells set their own modes, says
// "[stopped]", and on a line typed at it ("fg") gives the terminal back and
// continues the tool. Ends with the tool's exit code.
[[noreturn]] void RunAsJob(char** argv) {
    signal(SIGTTOU, SIG_IGN);
    const pid_t tool = fork();
    if (tool == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        execv(argv[0], argv);
        _exit(127);
    }
    setpgid(tool, tool);
    tcsetpgrp(STDIN_FILENO, tool);
    for (;;) {
        int status = 0;
        if (waitpid(tool, &status, WUNTRACED) < 0) {
            _exit(126);
        }
        if (!WIFSTOPPED(status)) {
            // Ends by exec, not exit, so that a valgrind run of the test does
            // not check this copy of the test process for leaks.
            const std::string code =
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            execl("/bin/sh", "/bin/sh", "-c", "exit \"$0\"", code.c_str(),
                  static_cast<char*>(nullptr));
            _exit(126);
        }
        tcsetpgrp(STDIN_FILENO, getpgrp());
        struct termios shell {};
        tcgetattr(STDIN_FILENO, &shell);
        shell.c_lflag |= ECHO | ICANON;
        tcsetattr(STDIN_FILENO, TCSANOW, &shell);
        const char stopped[] = "[stopped]\r\n";
        (void)!write(STDOUT_FILENO, stopped, sizeof stopped - 1);
        char c = 0;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
        tcsetpgrp(STDIN_FILENO, tool);
        kill(-tool, SIGCONT);
    }
}

// The tool on the slave side of a new pseudo-terminal, 100 columns wide.
class Terminal {
  public:
    Terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
             bool asJob = false) {
        std::vector<std::string> words{ToolBinary().string()};
        words.insert(words.end(), args.begin(), args.end());
        struct winsize size {};
        size.ws_col = 100;
        size.ws_row = 30;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& w : words) {
                argv.push_back(w.data());
            }
            argv.push_back(nullptr);
            if (chdir(cwd.c_str()) != 0) {
                _exit(126);
            }
            // Ctrl+C and Ctrl+\ reach the tool as they reach a shell's
            // foreground job, however this test was started (a background
            // job of a shell without job control ignores them).
            signal(SIGINT, SIG_DFL);
            signal(SIGQUIT, SIG_DFL);
            if (asJob) {
                RunAsJob(argv.data());
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !finished_ && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    bool started() const { return pid_ > 0; }

    // Waits until `text` shows after what was already matched.
    bool Expect(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const size_t at = seen_.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return false;
            }
        }
    }

    // The slave's settings as the tool left them (read through the master).
    bool EchoIsOff() const {
        struct termios t {};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) == 0;
    }

    void Type(const std::string& keys) {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }

    // Reads to the end and returns the exit code. A tool still running at
    // the deadline (left at a prompt by a changed outcome) fails the row and
    // is killed, instead of hanging the test until ctest's timeout.
    int Finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (ReadSome(100)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the tool did not finish within " << limit.count()
                              << " s; killed it. It showed: " << seen_;
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                finished_ = true;
                return -1;
            }
        }
        int status = reaped_;
        if (!exited_) {
            waitpid(pid_, &status, 0);
        }
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& seen() const { return seen_; }

  private:
    // False at the end of output (the slave side closed).
    bool ReadSome(int timeoutMs) {
        struct pollfd p {
            master_, POLLIN, 0
        };
        const int ready = poll(&p, 1, timeoutMs);
        if (ready == 0) {
            int status = 0;
            return waitpid(pid_, &status, WNOHANG) == 0 ? true : (Reap(status), false);
        }
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false; // EIO once the tool has exited
        }
        seen_.append(buffer, size_t(n));
        return true;
    }
    // The tool ended while nothing was left to read: its status is kept.
    void Reap(int status) {
        reaped_ = status;
        exited_ = true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool finished_ = false;
    bool exited_ = false;
    int reaped_ = 0;
    std::string seen_;
    size_t mark_ = 0;
};

struct Exchange {
    std::string Prompt; // what to wait for
    std::string Typed;  // then typed, and Enter
    bool Secret = true; // echo must be off, and the keys never show
};

struct TerminalCase {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<Exchange> Dialogue;
    int Exit;
    std::string Shown;  // part of what the terminal shows at the end
    bool Bar;           // the progress bar must show
    bool AsJob = false; // run as a shell's job, which Ctrl+Z stops
};

const std::string Right = "correct horse";
const std::string Other = "battery staple";

// The percentages that frames of the bar showed ("\r 45% ").
std::vector<int> BarPercents(const std::string& seen) {
    std::vector<int> out;
    for (size_t at = 0; (at = seen.find('\r', at)) != std::string::npos; ++at) {
        int percent = -1;
        if (std::sscanf(seen.c_str() + at + 1, "%d%%", &percent) == 1) {
            out.push_back(percent);
        }
    }
    return out;
}

TEST(ToolAtTerminal, PromptsWithoutEchoAndShowsProgress) {
    StandinDriver driver;
    TempDir dir;
    ASSERT_EQ(CreateDisk(W(dir.widePath("vault.tv")), W(U16(Right)), 64 * 1024, 0), TV_CREATE_OK);
    const std::string vault = ToolArg(dir.file("vault.tv"));
    const std::string big = ToolArg(dir.file("big.tv"));
    const std::string backup = ToolArg(dir.file("vault.hdr"));
    const TerminalCase table[] = {
        {"header backup", {"header", "backup", vault, backup}, {}, 0, "wrote the header", false},
        // Large enough that frames are drawn between the first and the last
        // even where the disk takes several gigabytes a second.
        {"create, with a bar",
         {"create", big, "--size", "1G", "--filesystem", "none"},
         {{"New password for " + big + ": ", Right}, {"Repeat the password: ", Right}},
         0,
         "created " + big + ": a vault with a 1 GiB disk",
         true},
        // Ctrl+C once the bar moves: the half-written file goes.
        {"create, interrupted",
         {"create", ToolArg(dir.file("cut.tv")), "--size", "8G", "--filesystem", "none"},
         {{"New password for", Right},
          {"Repeat the password: ", Right},
          {"- MiB/s", "", false},
          {" MiB/s", "\x03", false}},
         128 + SIGINT,
         "tarnvault: interrupted; removed the unfinished file " + ToolArg(dir.file("cut.tv")),
         true},
        {"create, confirmation differs",
         {"create", ToolArg(dir.file("other.tv")), "--size", "1M", "--filesystem", "none"},
         {{"New password for", Right}, {"Repeat the password: ", Other}},
         4,
         "tarnvault: the two new passwords differ",
         false},
        {"create, too short: no confirmation asked",
         {"create", ToolArg(dir.file("other.tv")), "--size", "1M", "--filesystem", "none"},
         {{"New password for", "tiny7"}},
         4,
         "tarnvault: the password is too short",
         false},
        {"create, quiet",
         {"create", "-q", ToolArg(dir.file("quiet.tv")), "--size", "1M", "--filesystem", "none"},
         {{"New password for", Right}, {"Repeat the password: ", Right}},
         0,
         "",
         false},
        // Three tries in all at the terminal, as the prompt says.
        {"mount, wrong password three times",
         {"mount", vault, "K"},
         {{"Password for " + vault + ": ", Other},
          {"wrong password; 2 more tries\r\nPassword for " + vault + ": ", Other},
          {"wrong password; 1 more try\r\nPassword for " + vault + ": ", Other}},
         3,
         "tarnvault: wrong password\r\n",
         false},
        {"mount, one try",
         {"mount", vault, "K", "--tries", "1"},
         {{"Password for", Other}},
         3,
         "tarnvault: wrong password\r\n",
         false},
        // The current password is checked before the new one is asked for.
        {"passwd, the current password wrong, then right",
         {"passwd", vault, "--tries", "2"},
         {{"Current password for " + vault + ": ", Other},
          {"wrong password; 1 more try\r\nCurrent password for " + vault + ": ", Right},
          {"New password: ", Other},
          {"Repeat the new password: ", Other}},
         0,
         "changed the password of " + vault,
         false},
        {"passwd back",
         {"passwd", vault},
         {{"Current password for", Other}, {"New password: ", Right}, {"Repeat", Right}},
         0,
         "changed the password",
         false},
        // Ctrl+Z at the prompt, then fg: echo is off again and the prompt shows again.
        {"mount, suspended at the prompt",
         {"mount", vault, "K"},
         {{"Password for " + vault + ": ", "\x1a", false},
          {"[stopped]", "fg\r", false},
          {"Password for " + vault + ": ", Right}},
         0,
         "mounted " + vault + " on K:",
         false,
         true},
        {"passwd while mounted: refused before asking",
         {"passwd", vault},
         {},
         6,
         "tarnvault: the vault is mounted on K: and its password cannot be changed",
         false},
        {"dismount", {"dismount", "K"}, {}, 0, "dismounted K:", false},
        {"passwd",
         {"passwd", vault},
         {{"Current password for " + vault + ": ", Right},
          {"New password: ", Other},
          {"Repeat the new password: ", Other}},
         0,
         "changed the password of " + vault,
         false},
        // Restoring asks first; only a yes writes.
        {"header restore, answered no",
         {"header", "restore", vault, backup},
         {{"made. [y/N] ", "n\r", false}},
         1,
         "tarnvault: not restored: the answer was not yes",
         false},
        {"header restore, answered yes",
         {"header", "restore", vault, backup},
         {{"made. [y/N] ", "yes\r", false}},
         0,
         "its password is now the one it had when the backup was made",
         false},
        {"mount with the backup's password",
         {"mount", vault, "K"},
         {{"Password for", Right}},
         0,
         "on K:",
         false},
    };
    for (const TerminalCase& row : table) {
        SCOPED_TRACE(row.Name);
        Terminal terminal(row.Args, dir.path(), row.AsJob);
        ASSERT_TRUE(terminal.started());
        for (const Exchange& step : row.Dialogue) {
            ASSERT_TRUE(terminal.Expect(step.Prompt)) << terminal.seen();
            if (step.Secret) {
                EXPECT_TRUE(terminal.EchoIsOff());
                terminal.Type(step.Typed + "\r");
            } else {
                terminal.Type(step.Typed);
            }
        }
        EXPECT_EQ(terminal.Finish(), row.Exit) << terminal.seen();
        const std::string& seen = terminal.seen();
        EXPECT_NE(seen.find(row.Shown), std::string::npos) << seen;
        for (const Exchange& step : row.Dialogue) {
            if (step.Secret) {
                EXPECT_EQ(seen.find(step.Typed), std::string::npos) << "echoed: " << seen;
            }
        }
        const std::vector<int> percents = BarPercents(seen);
        if (row.Bar) {
            // The bar starts at 0, moves while the file is written, ends at 100.
            ASSERT_FALSE(percents.empty()) << seen;
            EXPECT_EQ(percents.front(), 0);
            EXPECT_EQ(percents.back(), row.Exit == 0 ? 100 : percents.back());
            if (row.Exit == 0) {
                bool between = false;
                for (int p : percents) {
                    between = between || (p > 0 && p < 100);
                }
                EXPECT_TRUE(between) << seen;
            }
            EXPECT_NE(seen.find("MiB/s"), std::string::npos);
            EXPECT_NE(seen.find(" left"), std::string::npos);
            EXPECT_NE(seen.find("] "), std::string::npos);
        } else {
            EXPECT_TRUE(percents.empty()) << seen;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("other.tv")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.tv")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("big.tv")), (uint64_t(1) << 30) + 512);
    EXPECT_EQ(std::filesystem::file_size(dir.file("quiet.tv")), 1024u * 1024 + 512);
    EXPECT_EQ(DismountDisk('K', 0), TV_DISMOUNT_OK);
}

} // namespace
} // namespace tv::test
