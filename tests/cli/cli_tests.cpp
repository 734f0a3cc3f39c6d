// The tarnvault tool end to end, as a script runs it: passwords on standard
// input, against the build's driver stand-in.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#if !defined(_WIN32)
#include "support/driver/standin_process.h"
#endif
#include "tool_runner.h"

#include "crypto/cpuid.h"
#include "tarnvault.h"

#include <gtest/gtest.h>

#include <map>

#if !defined(_WIN32)
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#endif
#if defined(_WIN32)
#include "support/process/command_line.h"

#include <windows.h>
#endif

namespace tv::test {
namespace {

// The password ToolTest::SetUp gives the vault; Other is refused until a passwd step makes it the
// current one. Neither carries a line end, so each use adds LF, CRLF or none as its case needs.
const std::string Right = "correct horse";
const std::string Other = "battery staple";

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

#if !defined(_WIN32)
std::string Text(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}
#endif

// Only for SCOPED_TRACE. It joins the arguments before Expand has run, so a failure shows
// "{vault}" rather than a temporary path, and it does no quoting: the result is not a line to run.
std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        line += a + " ";
    }
    return line;
}

// What a terminal would act on: a control character other than the line end.
bool HasControl(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would compare as less than
        // 0x20. Without the cast, a path with accented letters would count as holding control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        // Tab, carriage return and escape all count; the line feed alone is let through, since the
        // tool ends its sentences with one. 0x7F is DEL, which lies above the 0x20 range and needs
        // its own test.
        if ((u < 0x20 && c != '\n') || u == 0x7F) {
            return true;
        }
    }
    return false;
}

// Walks the text one sequence at a time: the lead byte tells how many continuation bytes follow,
// each of those is checked, and i then jumps to the next lead. An empty text passes.
bool IsUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The number of continuation bytes the lead byte asks for. 0xE2 masked with 0xF0 gives
        // 0xE0, so 2 more follow. The value 4 marks a byte that cannot lead: a stray continuation
        // byte such as 0x82, or 0xF8 and up.
        const size_t extra = lead < 0x80             ? 0
                             : (lead & 0xE0) == 0xC0 ? 1
                             : (lead & 0xF0) == 0xE0 ? 2
                             : (lead & 0xF8) == 0xF0 ? 3
                                                     : 4;
        // Refuses a sequence cut off by the end of the text, which also keeps text[i + k] below in
        // range. "\xe2\x82" has size 2 and extra 2, and 0 + 2 >= 2 refuses it. For a plain ASCII
        // byte the added 1 makes the test false, so the last character passes.
        if (extra == 4 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // A continuation byte has the top bits 10, so the mask 0xC0 must leave 0x80.
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        // Steps over the lead byte and its continuation bytes, so i stands on a lead byte again at
        // the top of the loop.
        i += extra + 1;
    }
    return true;
}

class ToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        vault_ = dir_.file("vault.tv");
        // Made through the library and not through the tool, so the tests of mount, info and the
        // rest do not depend on the tool's own create working. If it fails, the assertion ends
        // SetUp and the test body is not run.
        ASSERT_EQ(CreateDisk(W(TempDir::WidePath(vault_)), W(U16(Right)), 64 * 1024, 0),
                  TV_CREATE_OK);
        WriteFileBytes(dir_.file("plain.txt"), std::vector<uint8_t>(4096, 'x'));
        // Key files, private as a careful user keeps them.
        const std::pair<const char*, std::string> keys[] = {
            {"right.key", Right + "\n"},
            {"other.key", Other + "\r\n"},
            {"bare.key", Right}, // no line end
            {"empty.key", ""},
            {"zero.key", std::string("correct\0horse\n", 14)},
            {"long.key", std::string(257, 'k') + "\n"},
        };
        for (const auto& [name, text] : keys) {
            // Copied by iterators, not as a C string, so the NUL inside zero.key reaches the file.
            // That string is given its length, 14, for the same reason: 7 letters, the NUL, 5
            // letters and the line feed.
            WriteFileBytes(dir_.file(name), std::vector<uint8_t>(text.begin(), text.end()));
            // Sets the mode to exactly 0600 where modes apply. A key file that others can read
            // draws a warning on standard error, and the steps that expect an empty standard error
            // would then fail.
            std::filesystem::permissions(dir_.file(name), std::filesystem::perms::owner_read |
                                                              std::filesystem::perms::owner_write);
        }
        // Placeholders the tables use in place of paths known only at run time. Nothing exists yet
        // at {missing} and {new}, and the parent folder of {nofolder} is not made either, which is
        // what makes a create there fail.
        names_ = {{"{vault}", ToolArg(vault_)},
                  {"{plain}", ToolArg(dir_.file("plain.txt"))},
                  {"{missing}", ToolArg(dir_.file("missing.tv"))},
                  {"{new}", ToolArg(dir_.file("new.tv"))},
                  {"{folder}", ToolArg(dir_.path())},
                  {"{nofolder}", ToolArg(dir_.file("no-folder") / "new.tv")}};
    }

    // Replaces an argument only when the whole of it is a placeholder; "{new}" inside a longer
    // argument would stay as it is. Anything else passes through, so names such as right.key reach
    // the tool as relative paths.
    std::vector<std::string> Expand(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        for (const std::string& a : args) {
            auto found = names_.find(a);
            out.push_back(found == names_.end() ? a : found->second);
        }
        return out;
    }

    // Expands the placeholders and runs the tool in the test's folder, where bare names such as
    // right.key or vault.hdr are then found or made. Without an input argument the tool gets an
    // empty standard input.
    ToolResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        ToolOptions options;
        options.WorkingDir = dir_.path();
        return RunTool(Expand(args), input, options);
    }

    StandinDriver driver_;
    TempDir dir_;
    std::filesystem::path vault_;
    std::map<std::string, std::string> names_;
};

// One refused call. The rows stand alone: no row sets up state for a later one, so they can be
// added or reordered freely.
struct Refusal {
    std::vector<std::string> Args;
    std::string Input;
    // The codes this table uses: 1 for a call that cannot be carried out as written, 2 for a file
    // that is missing or no vault, 3 for a wrong password, 4 for a password that cannot be used, 7
    // for nothing mounted there, 8 for a file that exists already, 9 for one that cannot be
    // created.
    int Exit;
    std::string Sentence; // part of what standard error says
};

// Every refusal leaves the vault as it was and makes no new file.
TEST_F(ToolTest, RefusalsGiveTheirSentenceAndExitCode) {
    const std::string pw = Right + "\n";
    const Refusal table[] =
    { {{"create", "{new}", "--size", "1000", "--filesystem", "none"},
       "",
       1,
       "is not a multiple of 512 bytes"},
      {{"create", "{new}", "--size", "512", "--filesystem", "none"},
       "",
       1,
       "too small: a vault's disk has at least 1024"},
      {{"create", "{new}", "--size", "0", "--filesystem", "none"}, "", 1, "too small"},
      {{"create", "{new}", "--size", "12Q", "--filesystem", "none"}, "", 1, "'12Q' is not a size"},
      {{"create", "{new}", "--size", "99999999999999999999", "--filesystem", "none"},
       "",
       1,
       "too large"},
      {{"create", "{new}", "--size", "16777216T", "--filesystem", "none"}, "", 1, "too large"},
      {{"create", "{new}"}, "", 1, "create needs the disk's size"},
      {{"create", "{plain}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       pw,
       8,
       "exists already"},
      {{"create", "{vault}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       pw,
       8,
       "exists already"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       "short\n",
       4,
       "too short"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       std::string(257, 'p') + "\n",
       4,
       "too long"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       "pass\xff\xfeword\n",
       4,
       "not valid UTF-8"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       "pass\xed\xa0\x80word\n",
       4,
       "not valid UTF-8"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       "",
       4,
       "no password on standard input"},
      // A NUL would cut the password short; a tab is a paste gone wrong.
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       std::string("abcdefgh\0XYZ\n", 13),
       4,
       "the password holds a control character"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       "abcd\tefgh\n",
       4,
       "the password holds a control character"},
      {{"mount", "{vault}", "T", "--password-stdin"},
       std::string("correct\0horse\n", 14),
       4,
       "the password holds a control character"},
      // Control characters from the command line are shown escaped.
      {{"frob\x1b]0;title\x07"}, "", 1, "unknown command frob\\x1b]0;title\\x07"},
      {{"info", "--\x1b[2J"}, "", 1, "unknown option --\\x1b[2J"},
      {{"which", "\x1b"}, "", 1, "'\\x1b' is no drive letter"},
      {{"info", "missing.tv\x1b[2J"}, "", 2, "missing.tv\\x1b[2J"},
      {{"create", "{nofolder}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
       pw,
       9,
       "cannot be created"},
      {{"info", "{missing}"}, "", 2, "no such file"},
      {{"info", "{plain}"}, "", 2, "is not a vault"},
      {{"status", "{plain}"}, "", 2, "is not a vault"},
      {{"mount", "{missing}", "T", "--password-stdin"}, pw, 2, "no such file"},
      {{"mount", "{plain}", "T", "--password-stdin"}, pw, 2, "is not a vault"},
      {{"mount", "{vault}", "T", "--password-stdin"}, Other + "\n", 3, "wrong password"},
      {{"mount", "{vault}", "1", "--password-stdin"}, pw, 1, "'1' is no drive letter"},
      // Key files: each refusal with its cause.
      {{"mount", "{vault}", "T", "--key-file", "none.key"},
       "",
       2,
       "the key file none.key: no such file"},
      {{"mount", "{vault}", "T", "--key-file", "empty.key"},
       "",
       4,
       "the key file empty.key is empty: it holds no password"},
      {{"mount", "{vault}", "T", "--key-file", "zero.key"},
       "",
       4,
       "the password holds a control character"},
      {{"mount", "{vault}", "T", "--key-file", "long.key"}, "", 4, "too long"},
      {{"mount", "{vault}", "T", "--key-file", "other.key"}, "", 3, "wrong password"},
      {{"create", "{new}", "--size", "4K", "--filesystem", "none", "--key-file", "empty.key"},
       "",
       4,
       "is empty"},
      {{"passwd", "{vault}", "--key-file", "right.key", "--new-key-file", "empty.key"},
       "",
       4,
       "the key file empty.key is empty"},
      {{"passwd", "{vault}", "--key-file", "other.key", "--new-key-file", "right.key"},
       "",
       3,
       "wrong password"},
      {{"passwd", "{vault}", "--new-key-file", "right.key"}, "", 1, "no terminal"},
      {{"info", "{vault}", "--key-file", "right.key"}, "", 1, "info does not take --key-file"},
      {{"mount", "{vault}", "T", "--tries", "0"}, "", 1, "'0' is not a number of tries"},
      {{"mount", "{vault}", "T", "--tries", "many"}, "", 1, "'many' is not a number of tries"},
      {{"mount", "{vault}", "T", "--options", "zz", "--password-stdin"},
       pw,
       1,
       "not a 32-bit number"},
      {{"mount", "{vault}", "T"}, "", 1, "no terminal to ask for the password"},
      {{"passwd", "{vault}", "--password-stdin"},
       Other + "\n" + Right + "!\n",
       3,
       "wrong password"},
      {{"passwd", "{vault}", "--password-stdin"}, pw + "tiny\n", 4, "too short"},
      // The current password is checked before a new one is read.
      {{"passwd", "{vault}", "--password-stdin"}, Other + "\n", 3, "wrong password"},
      {{"passwd", "{vault}", "--key-file", "other.key", "--new-key-file", "empty.key"},
       "",
       3,
       "wrong password"},
      {{"passwd", "{vault}", "--password-stdin"}, pw, 4, "no password on standard input"},
      {{"passwd", "{missing}", "--password-stdin"}, pw + pw, 2, "no such file"},
      {{"dismount", "Q"}, "", 7, "no vault is mounted on Q:"},
      {{"which", "Q"}, "", 7, "no vault is mounted on Q:"},
      {{"which", "QQ"}, "", 1, "is no drive letter"},
      {{"frobnicate"}, "", 1, "unknown command frobnicate"},
      {{"info", "--frobnicate", "{vault}"}, "", 1, "unknown option --frobnicate"},
      {{"info", "{vault}", "--size", "1M"}, "", 1, "info does not take --size"},
      {{"list", "--force"}, "", 1, "list does not take --force"},
      {{"mount"},
       "",
       1,
       "mount takes a path and a drive letter, a path alone, or a name of the "
       "vaults table (none with --all)"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "btrfs"},
       "",
       1,
       "'btrfs' is no file system this tool makes"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--label", "x"},
       "",
       1,
       "--filesystem none makes none"},
      {{"dismount", "{missing}"},
       "",
       1,
       "' is neither a drive letter (A to Z) nor a mounted vault's folder"},
#if defined(_WIN32)
      // Windows shows a vault as its letter alone: a folder is never one.
      {{"dismount", "{folder}"},
       "",
       1,
       "' is neither a drive letter (A to Z) nor a mounted vault's folder"},
#endif
      {{"mount", "{vault}", "T", "--key-file", "right.key", "--password-stdin"},
       pw,
       1,
       "--key-file and --password-stdin both say where the password comes from: give one of "
       "them"},
      {{"passwd", "{vault}", "--key-file", "right.key", "--new-key-file", "other.key",
        "--password-stdin"},
       pw,
       1,
       "--key-file and --password-stdin both say where the password comes from: give one of "
       "them"},
#if defined(_WIN32)
      {{"mount", "{vault}", "T", "--at", "{missing}"}, "", 1, "--at is for Linux"},
      {{"create", "{new}", "--size", "1M", "--filesystem", "ext4"},
       "",
       1,
       "on Windows the system formats the drive"},
#else
      {{"dismount", "{folder}"},
       "",
       7,
       " is no vault's folder: no mounted vault shows its files there"},
      {{"mount", "{vault}", "T", "--at", "{missing}", "--password-stdin"},
       pw,
       2,
       "missing.tv does not exist: make it first (mkdir "},
      {{"mount", "{vault}", "T", "--at", "{plain}", "--password-stdin"},
       pw,
       2,
       "plain.txt is not a folder: --at takes an empty folder"},
      {{"create", "{new}", "--size", "512K"},
       "",
       1,
       "the size 512K is too small for an ext4 file system, which needs at least 1 MiB: give a "
       "larger --size, or --filesystem none for a raw disk"},
      {{"create", "{new}", "--size", "2M", "--filesystem", "exfat"},
       "",
       1,
       "the size 2M is too small for an exfat file system, which needs at least 4 MiB: give a "
       "larger --size, or --filesystem none for a raw disk"},
#endif
      {{}, "", 1, "no command given"},
    };
    const std::vector<uint8_t> before = ReadFileBytes(vault_);
    for (const Refusal& row : table) {
        SCOPED_TRACE(CommandLine(row.Args));
        const ToolResult r = Run(row.Args, row.Input);
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_EQ(r.Err.rfind("tarnvault: ", 0), 0u) << r.Err;
        EXPECT_TRUE(Has(r.Err, row.Sentence)) << r.Err;
        EXPECT_FALSE(HasControl(r.Err)) << r.Err;
        EXPECT_EQ(r.Out, "");
        EXPECT_FALSE(std::filesystem::exists(dir_.file("new.tv")));
        EXPECT_EQ(ReadFileBytes(vault_), before);
        EXPECT_EQ(ReadFileBytes(dir_.file("plain.txt")).size(), 4096u);
    }
}

struct JsonFailure {
    std::vector<std::string> Args;
    int Exit;
    std::string Message; // the end of the message, as JSON writes it
};

// With --json every failure is one object, bad usage too, and the object is
// valid UTF-8 whatever bytes the arguments held.
#if !defined(_WIN32)
// Ctrl+C while a vault is made, with standard error no terminal: the note
// is the plain sentence, with no terminal control to clear a progress line.
TEST_F(ToolTest, InterruptNoteIsPlainWhereNoTerminalIs) {
    const std::filesystem::path made = dir_.file("cut.tv");
    const std::filesystem::path said = dir_.file("said");
    // Everything the child needs is made before the fork.
    const std::string path = ToolArg(made);
    const std::string line = Right + "\n";
    const std::string binary = ToolBinary().string();
    const pid_t tool = fork();
    if (tool == 0) {
        const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int feed[2];
        if (err < 0 || in < 0 || pipe(feed) != 0) {
            _exit(126);
        }
        if (write(feed[1], line.data(), line.size()) != ssize_t(line.size())) {
            _exit(126);
        }
        close(feed[1]);
        dup2(feed[0], STDIN_FILENO);
        dup2(err, STDERR_FILENO);
        signal(SIGINT, SIG_DFL); // as a shell's foreground job, however this test was started
        execl(binary.c_str(), "tarnvault", "create", path.c_str(), "--size", "8G", "--filesystem",
              "none", "--password-stdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 1000 && !std::filesystem::exists(made); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(tool, SIGINT);
    int status = 0;
    waitpid(tool, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    const std::vector<uint8_t> bytes = ReadFileBytes(said);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "tarnvault: interrupted; removed the unfinished file " + path + "\n");
    EXPECT_FALSE(std::filesystem::exists(made));
}

// Ctrl+C at any moment of a grow, over rounds at moments spread at random
// across a whole grow's time (the seed is shown): the tool ends by the
// signal or ends as an uninterrupted grow does (this stand-in serves no
// disk, so the file system is not grown: exit 9), and the vault is whole
// either way, the old one byte for byte or the grown one. The signal
// handler and the writer thread share the stop flag: under ThreadSanitizer
// (the linux-tsan run) a report from any round fails it.
// TARNVAULT_INTERRUPT_ROUNDS sets the rounds (12); scripts/interrupt-resize.sh
// runs 40 under ThreadSanitizer.
TEST_F(ToolTest, ResizeInterruptedAtAnyMomentLeavesAWholeVault) {
    const std::filesystem::path said = dir_.file("said");
    constexpr uint64_t OldSize = 1u << 20, NewSize = 64u << 20;
    const std::filesystem::path made = dir_.file("made.tv");
    ASSERT_EQ(Run({"create", ToolArg(made), "--size", "1M", "--filesystem", "none",
                   "--password-stdin", "-q"},
                  Right + "\n")
                  .Exit,
              0);
    const std::vector<uint8_t> before = ReadFileBytes(made);
    // Each round grows a vault file of its own: a round cut short while the
    // tool mounted the grown disk may leave a mount that the stand-in makes
    // only after the tool is gone; it holds that round's file, no other.
    const auto grow = [&](const std::filesystem::path& vault) {
        WriteFileBytes(vault, before);
        // Everything the child needs is made before the fork.
        const std::string binary = ToolBinary().string();
        const std::string path = ToolArg(vault);
        const std::string saidPath = said.string();
        const std::string line = Right + "\n";
        int feed[2];
        if (pipe(feed) != 0 || write(feed[1], line.data(), line.size()) != ssize_t(line.size())) {
            return pid_t(-1);
        }
        const pid_t tool = fork();
        if (tool == 0) {
            const int err = open(saidPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (err < 0) {
                _exit(126);
            }
            close(feed[1]);
            dup2(feed[0], STDIN_FILENO);
            dup2(err, STDERR_FILENO);
            signal(SIGINT, SIG_DFL); // as a shell's foreground job, however the test was started
            execl(binary.c_str(), binary.c_str(), "resize", path.c_str(), "--size", "64M",
                  "--password-stdin", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        close(feed[1]);
        return tool;
    };
    const auto dismountAll = [] {
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (IsDriveVault(letter) != 0) {
                DismountDisk(letter, 0);
            }
        }
    };
    const auto sizeOf = [](const std::filesystem::path& vault) {
        uint64_t size = 0;
        return IsFileVault(W(TempDir::WidePath(vault)), nullptr, nullptr, &size) != 0 ? size : 0;
    };

    // One grow uninterrupted: the span the moments are spread over.
    const auto start = std::chrono::steady_clock::now();
    pid_t tool = grow(dir_.file("whole.tv"));
    ASSERT_GT(tool, 0);
    int status = 0;
    waitpid(tool, &status, 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(WIFEXITED(status)) << status << Text(said);
    const int finished = WEXITSTATUS(status);
    ASSERT_EQ(sizeOf(dir_.file("whole.tv")), NewSize) << Text(said);
    dismountAll();

    const char* asked = std::getenv("TARNVAULT_INTERRUPT_ROUNDS");
    const int rounds = asked != nullptr ? std::atoi(asked) : 12;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, span.count());
    int cutShort = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path vault = dir_.file("grown" + std::to_string(round) + ".tv");
        tool = grow(vault);
        ASSERT_GT(tool, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(tool, SIGINT);
        waitpid(tool, &status, 0);
        const std::string err = Text(said);
        EXPECT_FALSE(Has(err, "ThreadSanitizer")) << err;
        const bool interrupted = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
        EXPECT_TRUE(interrupted || (WIFEXITED(status) && WEXITSTATUS(status) == finished))
            << status << err;
        const uint64_t size = sizeOf(vault);
        if (size == OldSize) {
            EXPECT_TRUE(ReadFileBytes(vault) == before) << "the old vault changed";
        } else {
            EXPECT_EQ(size, NewSize) << "not a whole vault of either size";
        }
        cutShort += Has(err, "interrupted; the vault keeps its old size") ? 1 : 0;
        dismountAll();
        std::filesystem::remove(vault);
        std::filesystem::remove(vault.string() + ".resize-header");
    }
    std::cout << rounds << " rounds, " << cutShort << " cut short while the sectors were written\n";
}
#endif

// benchmark measures every AES form the processor runs at three key sizes,
// creation's making of new sectors in the form create uses (the processor's
// wherever it has the instructions, whoever made it), both SHA-1 forms
// where there are two, and the derivation, marking the library's choice
// once each (no figure is judged: speed is for benchmarks).
TEST_F(ToolTest, BenchmarkReportsEveryFormAndMarksTheLibrarys) {
    ToolResult r = Run({"benchmark", "--json"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::string creationForm = ProcessorHasAes() ? "processor" : "table";
    const std::vector<std::string> keys = {
        "\"form\":\"table\",\"key_bits\":128,",
        "\"key_bits\":192,",
        "\"key_bits\":256,",
        "\"creation\":{\"form\":\"" + creationForm + "\",\"threads\":",
        "\"sha1\":[{\"form\":\"plain\"",
        "\"password_derivation\":{\"iterations\":2000,\"per_second\":"};
    for (const std::string& key : keys) {
        EXPECT_TRUE(Has(r.Out, key)) << key << " in " << r.Out;
    }
    size_t selected = 0;
    for (size_t at = 0; (at = r.Out.find("\"selected\":true", at)) != std::string::npos; ++at) {
        ++selected;
    }
    EXPECT_EQ(selected, 2u) << "one AES row and one SHA-1 row are the library's: " << r.Out;
    r = Run({"benchmark"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "password derivation (PBKDF2-HMAC-SHA-1, 2000 iterations): ")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "* the form the library uses (AES-256 for vaults)")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "  vault creation (new sectors, AES-256 " + creationForm + " form, "))
        << r.Out;
}

// COMMAND --help shows that command alone: its synopsis, its options and
// the exit codes; --help alone still shows every command.
TEST_F(ToolTest, CommandHelpShowsThatCommandOnly) {
    ToolResult r = Run({"mount", "--help"});
    EXPECT_EQ(r.Exit, 0);
    EXPECT_EQ(r.Out.rfind("usage: tarnvault mount PATH [LETTER]|NAME [--at DIR] [--read-only] "
                          "[--options N] [--key-file FILE | --password-stdin] [--tries N] "
                          "[--askpass PROGRAM] [--idle DURATION] [--all] [--table FILE] "
                          "[--key-files-only]\n",
                          0),
              0u)
        << r.Out;
    EXPECT_TRUE(Has(r.Out, "--at DIR")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "Exit codes:")) << r.Out;
    EXPECT_FALSE(Has(r.Out, "create PATH")) << r.Out;
    EXPECT_FALSE(Has(r.Out, "--new-key-file")) << r.Out;
    r = Run({"header", "restore", "--help"});
    EXPECT_EQ(r.Out.rfind("usage: tarnvault header restore PATH FILE [--yes]\n", 0), 0u) << r.Out;
    EXPECT_TRUE(Has(r.Out, "--yes")) << r.Out;
    r = Run({"--help"});
    EXPECT_TRUE(Has(r.Out, "create PATH") && Has(r.Out, "dismount LETTER|DIR")) << r.Out;
}

// Each command's help names all its options in its usage line and gives
// each option a text of that command's own, set apart from its name.
TEST_F(ToolTest, CommandHelpGivesEveryOptionItsOwnText) {
    struct Usage {
        std::vector<std::string> Command;
        std::string Line;
    };
    const Usage usages[] = {
        {{"create"},
         "create PATH --size SIZE [--filesystem TYPE] [--label LABEL] [--key-file FILE "
         "| --password-stdin] [--askpass PROGRAM]"},
        {{"passwd"},
         "passwd PATH [--key-file FILE] [--new-key-file FILE] [--password-stdin] "
         "[--tries N] [--askpass PROGRAM]"},
        {{"dismount"}, "dismount LETTER|DIR [--force] [--all] [--table FILE]"},
        {{"check"},
         "check PATH [--repair] [--json] [--key-file FILE | --password-stdin] [--tries N] "
         "[--askpass PROGRAM]"},
        {{"resize"},
         "resize PATH --size SIZE [--key-file FILE | --password-stdin] [--tries N] "
         "[--askpass PROGRAM]"},
        {{"list"}, "list [--json]"},
        {{"header", "backup"}, "header backup PATH FILE"},
    };
    std::map<std::string, std::string> stdinTexts;
    for (const Usage& usage : usages) {
        std::vector<std::string> args = usage.Command;
        args.push_back("--help");
        const ToolResult r = Run(args);
        SCOPED_TRACE(usage.Line);
        EXPECT_EQ(r.Exit, 0);
        EXPECT_EQ(r.Out.substr(0, r.Out.find('\n')), "usage: tarnvault " + usage.Line);
        // Under "Options:", every option's name stands two spaces or more
        // from its text, and none is without one.
        const size_t options = r.Out.find("\nOptions:\n");
        ASSERT_NE(options, std::string::npos) << r.Out;
        const std::string list =
            r.Out.substr(options + 10, r.Out.find("\n\n", options + 1) - options - 10);
        size_t start = 0;
        std::string option;
        while (start < list.size()) {
            const std::string line = list.substr(start, list.find('\n', start) - start);
            start += line.size() + 1;
            if (line.rfind("  -", 0) != 0) {
                continue; // a text's further line
            }
            const size_t name = line.find_first_not_of(' ');
            const size_t gap = line.find("  ", name);
            EXPECT_NE(gap, std::string::npos) << "no text, or no gap: '" << line << "'";
            if (gap != std::string::npos && line.find("--password-stdin") == name) {
                stdinTexts[usage.Command[0]] = line.substr(line.find_first_not_of(' ', gap));
            }
        }
    }
    // The same option says what it does for this command.
    EXPECT_NE(stdinTexts["create"], stdinTexts["passwd"]);
    EXPECT_NE(stdinTexts["check"], stdinTexts["passwd"]);
    const ToolResult create = Run({"create", "--help"});
    EXPECT_FALSE(Has(create.Out, "passwd:")) << create.Out;
    EXPECT_FALSE(Has(create.Out, "mount:")) << create.Out;
    const ToolResult resize = Run({"resize", "--help"});
    for (const char* kind : {"ext2", "ext3", "ext4", "exFAT"}) {
        EXPECT_TRUE(Has(resize.Out, kind)) << kind << " is not named: " << resize.Out;
    }
}

#if !defined(_WIN32)
// dismount M beside a folder called m: the letter is tried, and the tool
// says how to name the folder. --at on a missing folder, or on a file, is a
// missing path (exit 2), as for any other path.
TEST_F(ToolTest, FolderOperandsAreToldApart) {
    std::filesystem::create_directory(dir_.file("m"));
    ToolResult r = Run({"dismount", "m"});
    EXPECT_EQ(r.Exit, 7);
    EXPECT_EQ(r.Err, "tarnvault: no vault is mounted on M: (./m names the folder m)\n");
    const struct {
        std::string At;
        std::string Sentence;
    } ats[] = {
        {ToolArg(dir_.file("no-folder")), ToolArg(dir_.file("no-folder")) + " does not exist"},
        {"{plain}", ToolArg(dir_.file("plain.txt")) + " is not a folder"},
    };
    for (const auto& at : ats) {
        r = Run({"mount", "{vault}", "--at", at.At, "--password-stdin"}, Right + "\n");
        EXPECT_EQ(r.Exit, 2) << r.Err;
        EXPECT_TRUE(Has(r.Err, at.Sentence)) << r.Err;
    }
}
#endif

// Holds the object from both ends: its start up to the opening quote of the message, and the
// message's last words with the closing braces and line end. What lies between, such as a
// temporary path, is left open. The row with --frobnicate before --json shows that the form of the
// answer does not depend on the arguments before it being good.
TEST_F(ToolTest, JsonFailureIsOneObjectWithTheExitCode) {
    // The backslashes are escaped twice. Four in this source are two in the output, which JSON
    // reads as one, so the message itself says \x1b as four visible characters.
    const JsonFailure table[] = {
        {{"status", "--json", "{missing}"}, 2, "no such file"},
        {{"info", "--json"}, 1, "info takes one path: tarnvault info PATH"},
        {{"info", "--frobnicate", "--json"}, 1, "unknown option --frobnicate"},
        {{"list", "--json", "--force"}, 1, "list does not take --force"},
        {{"which", "\x1b]0;t\x07", "--json"},
         1,
         "'\\\\x1b]0;t\\\\x07' is no drive letter: give one of A to Z"},
#if !defined(_WIN32)
        {{"which", "\xff", "--json"}, 1, "'\\\\xff' is no drive letter: give one of A to Z"},
#endif
    };
    for (const JsonFailure& row : table) {
        // Names the first two arguments, so each row needs at least two.
        SCOPED_TRACE(row.Args[0] + " " + row.Args[1]);
        const ToolResult r = Run(row.Args);
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_EQ(
            r.Out.rfind("{\"error\":{\"exit\":" + std::to_string(row.Exit) + ",\"message\":\"", 0),
            0u)
            << r.Out;
        EXPECT_TRUE(Has(r.Out, row.Message + "\"}}\n")) << r.Out;
        EXPECT_TRUE(IsUtf8(r.Out)) << r.Out;
        EXPECT_FALSE(HasControl(r.Out)) << r.Out;
    }
}

// The longest passwords fit whichever line end a script gives: 256 units of
// three-byte characters.
TEST_F(ToolTest, LongestPasswordFitsWithCrlfAndLf) {
    // Grows to 768 bytes but only 256 UTF-16 units: the limit counts units, so a tool that
    // measured bytes would refuse this password.
    std::string longest;
    for (int i = 0; i < 256; ++i) {
        longest += "\xe2\x82\xac"; // U+20AC, one unit
    }
    // Created with CRLF and mounted below with LF. If the carriage return were kept as part of the
    // password, this create would be too long or the mount would report a wrong password.
    ToolResult r =
        Run({"create", "{new}", "--size", "4K", "--filesystem", "none", "--password-stdin"},
            longest + "\r\n");
    ASSERT_EQ(r.Exit, 0) << r.Err;
    r = Run({"mount", "{new}", "T", "--password-stdin"}, longest + "\n");
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(Run({"dismount", "T"}).Exit, 0);
    // One unit more, 257. The exit code must be 4 and not 3: the password is refused for its
    // length, not tried cut down to 256. The vault was dismounted first, so being mounted cannot
    // be the cause of the refusal.
    r = Run({"mount", "{new}", "T", "--password-stdin"}, longest + "\xe2\x82\xac\n");
    EXPECT_EQ(r.Exit, 4) << r.Err;
    EXPECT_TRUE(Has(r.Err, "too long")) << r.Err;
}

// One call in a sequence. Unlike the rows of Refusal, steps build on each other: a mount, a new
// password or a file made by one row is what the next rows expect, so their order matters.
struct Step {
    std::vector<std::string> Args;
    std::string Input;
    int Exit;
    std::string Out; // part of standard output ("" when it must be empty)
    std::string Err; // part of standard error ("" when it must be empty)
};

// An empty Out or Err demands silence on that stream, not "anything goes", so an unexpected
// warning fails a step that otherwise succeeded. Where an error is expected, it must begin with
// the tool's name.
void CheckStep(const Step& step, const ToolResult& r) {
    EXPECT_EQ(r.Exit, step.Exit) << r.Err;
    if (step.Out.empty()) {
        EXPECT_EQ(r.Out, "");
    } else {
        EXPECT_TRUE(Has(r.Out, step.Out)) << r.Out;
    }
    if (step.Err.empty()) {
        EXPECT_EQ(r.Err, "");
    } else {
        EXPECT_EQ(r.Err.rfind("tarnvault: ", 0), 0u) << r.Err;
        EXPECT_TRUE(Has(r.Err, step.Err)) << r.Err;
    }
}

// A vault's whole life through the tool, as a script lives it.
TEST_F(ToolTest, WholeLifeOfAVault) {
    // The path as the tool is given it, which create, mount, status and passwd repeat. For a
    // mounted vault, list and which print the resolved path instead, held in full.
    const std::string path = names_["{new}"];
#if defined(_WIN32)
    const std::string full = path; // already absolute
#else
    // The folder is resolved and the name added after, because canonical fails on a path that does
    // not exist, and new.tv is not made yet. The two forms differ when the temporary folder is
    // reached through a symbolic link.
    const std::string full = ToolArg(std::filesystem::canonical(dir_.path()) / "new.tv");
#endif
    std::string json = full;
    // Doubles each backslash. In C:\a the match is at 2; the insertion makes it C:\\a, and at += 2
    // moves to 4, past both. A step of 1 would find the second one again and never end.
    for (size_t at = 0; (at = json.find('\\', at)) != std::string::npos; at += 2) {
        json.insert(at, "\\"); // Windows paths in JSON
    }
    const std::string jsonPath = "\"" + json + "\"";
    // The order carries the test. The password change is refused while the vault is on T: and
    // works once it is dismounted; after that the old password fails and the new one mounts. A
    // lower-case t, with or without its colon, means the same drive as T.
    const Step steps[] = {
        // CRLF from one script, LF from the next: the same password.
        {{"create", "{new}", "--size", "1M", "--filesystem", "none", "--password-stdin"},
         Right + "\r\n",
         0,
         "created " + path + ": a vault with a 1 MiB disk (1048576 bytes)",
         ""},
        {{"info", "{new}", "--json"},
         "",
         0,
         "{\"path\":" + jsonPath +
             ",\"version\":1,\"header_size\":205,\"disk_size\":1048576,\"disk_size_human\":"
             "\"1 MiB\",\"driver_running\":true,\"mounted\":false,\"letter\":null",
         ""},
        {{"info", "{new}"}, "", 0, "disk size:    1048576 bytes (1 MiB)", ""},
        {{"status", "{new}"}, "", 0, path + " is not mounted", ""},
        {{"list", "--json"}, "", 0, "{\"mounted\":[]}\n", ""},
        {{"mount", "{new}", "t:", "--password-stdin"},
         Right + "\n",
         0,
         "mounted " + path + " on T:",
         ""},
        {{"status", "--json", "{new}"},
         "",
         0,
         "{\"path\":" + jsonPath + ",\"mounted\":true,\"letter\":\"T\"",
         ""},
        {{"which", "T", "--json"},
         "",
         0,
         "{\"letter\":\"T\",\"path\":" + jsonPath + ",\"folder\":null,\"read_only\":false}\n",
         ""},
        {{"which", "T"}, "", 0, full + "\n", ""},
        {{"list"}, "", 0, "T:  " + full + "\n", ""},
        {{"list", "--json"},
         "",
         0,
         "{\"mounted\":[{\"letter\":\"T\",\"path\":" + jsonPath +
             ",\"folder\":null,\"read_only\":false}]}\n",
         ""},
        {{"info", "{new}"}, "", 0, "mounted:      on T:", ""},
        {{"passwd", "{new}", "--password-stdin"},
         Right + "\n" + Other + "\n",
         6,
         "",
         "the vault is mounted on T: and its password cannot be changed"},
        {{"mount", "{new}", "U", "--password-stdin"},
         Right + "\n",
         6,
         "",
         "is mounted on T: already"},
        {{"mount", "{vault}", "T", "--password-stdin"},
         Right + "\n",
         6,
         "",
         "a vault is mounted on T: already"},
        {{"dismount", "T"}, "", 0, "dismounted T:", ""},
        {{"dismount", "T"}, "", 7, "", "no vault is mounted on T:"},
        {{"passwd", "{new}", "--password-stdin"},
         Right + "\n" + Other + "\n",
         0,
         "changed the password of " + path,
         ""},
        {{"mount", "{new}", "T", "--password-stdin"}, Right + "\n", 3, "", "wrong password"},
        {{"mount", "-q", "{new}", "T", "--password-stdin"}, Other + "\n", 0, "", ""},
        {{"status", "{new}", "-q"}, "", 0, "", ""},
        {{"dismount", "--force", "t"}, "", 0, "dismounted T:", ""},
        // "--" lets a path begin with a dash.
        {{"create", "--size", "2K", "--filesystem", "none", "--password-stdin", "--", "-dash.tv"},
         Right + "\n",
         0,
         "created -dash.tv: a vault with a 2 KiB disk",
         ""},
        {{"info", "--json", "--", "-dash.tv"}, "", 0, "\"disk_size\":2048,", ""},
        {{"--version"},
         "",
         0,
         "tarnvault " TARNVAULT_VERSION_STRING " (library " TARNVAULT_VERSION_STRING ")\nAES: ",
         ""},
        {{"--help"}, "", 0, "Exit codes:", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(CommandLine(step.Args));
        const ToolResult r = Run(step.Args, step.Input);
        CheckStep(step, r);
        // Off a terminal there is no progress bar, only the final line.
        EXPECT_FALSE(Has(r.Err, "\r")) << r.Err;
    }
    uint64_t size = 0;
    // Asks the library directly, so the size the tool reported is checked against the file by
    // something other than the tool.
    EXPECT_EQ(IsFileVault(W(TempDir::WidePath(dir_.file("new.tv"))), nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, 1048576u);
    // The whole file is the 2048 bytes of disk asked for plus 512 bytes of header, 2560 in all.
    // Finding it in dir_ also shows that the name with a dash was taken as a path in the working
    // folder.
    EXPECT_EQ(std::filesystem::file_size(dir_.file("-dash.tv")), 2048u + 512u);
}

// A header backup, refused where it must be, and a restore after damage to
// the header that gives the vault back byte for byte.
TEST_F(ToolTest, HeaderBackupThenRestoreGivesTheVaultBack) {
    // The vault's bytes before any step, against which the backup, the refusals and each restore
    // are measured.
    const std::vector<uint8_t> original = ReadFileBytes(vault_);
    // A vault with a smaller disk, so that its header backup is a real one but does not fit the 64
    // KiB vault.
    ASSERT_EQ(CreateDisk(W(dir_.widePath("small.tv")), W(U16(Right)), 4096, 0), TV_CREATE_OK);
    // Another whole vault of the same size: its first sector is a fitting
    // header, but the file is no backup.
    ASSERT_EQ(CreateDisk(W(dir_.widePath("twin.tv")), W(U16(Right)), 64 * 1024, 0), TV_CREATE_OK);
    const std::string pw = Right + "\n";
    // The first row makes vault.hdr, and the second row and the restores rely on it. Restoring a
    // header the vault already holds changes nothing and so needs no --yes, in contrast to the
    // damaged vaults below. Both x.hdr rows are refused, which is why that file must not exist
    // afterwards.
    const Step steps[] = {
        {{"header", "backup", "{vault}", "vault.hdr"}, "", 0, "wrote the header of", ""},
        {{"header", "backup", "{vault}", "vault.hdr"}, "", 8, "", "vault.hdr exists already"},
        {{"header", "backup", "{plain}", "plain.hdr"}, "", 2, "", "is not a vault"},
        {{"header", "backup", "small.tv", "small.hdr"}, "", 0, "wrote", ""},
        {{"header"}, "", 1, "", "header takes backup or restore"},
        {{"header", "backup", "{vault}"}, "", 1, "", "header backup takes a vault path and a file"},
        {{"header", "restore", "{vault}", "small.hdr", "--yes"},
         "",
         2,
         "",
         "small.hdr is not a header backup of a vault of"},
        {{"header", "restore", "{vault}", "{plain}", "--yes"}, "", 2, "", "is not a header backup"},
        {{"header", "restore", "{vault}", "twin.tv", "--yes"},
         "",
         2,
         "",
         "twin.tv is not a header backup of a vault of"},
        {{"header", "restore", "{vault}", "none.hdr", "--yes"},
         "",
         2,
         "",
         "none.hdr: no such file"},
        {{"header", "restore", "{vault}", "vault.hdr"}, "", 0, "holds this header already", ""},
        {{"header", "backup", "{vault}", "x.hdr", "--yes"}, "", 1, "", "does not take --yes"},
        {{"mount", "{vault}", "T", "--password-stdin"}, pw, 0, "mounted", ""},
        {{"header", "backup", "{vault}", "x.hdr"}, "", 6, "", "is mounted on T: dismount it first"},
        {{"header", "restore", "{vault}", "vault.hdr", "--yes"}, "", 6, "", "is mounted on T:"},
        {{"dismount", "T"}, "", 0, "dismounted T:", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(CommandLine(step.Args));
        CheckStep(step, Run(step.Args, step.Input));
    }
    // A backup is exactly the first 512 bytes of the vault file, with nothing added.
    EXPECT_EQ(ReadFileBytes(dir_.file("vault.hdr")),
              std::vector<uint8_t>(original.begin(), original.begin() + 512));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x.hdr")));
    // None of the steps may leave a trace in the vault: not the refused restores, not the one that
    // had nothing to do, and not the mount and dismount.
    EXPECT_EQ(ReadFileBytes(vault_), original);

    // A case of one damaged byte, with how the mount then fails. Exit code 2 means the file is no
    // longer taken for a vault at all; 3 means it still is, but the right password does not open
    // it, so the user sees a wrong password where the header is at fault.
    struct Damage {
        size_t Offset; // one byte of the header flipped
        int MountExit;
    };
    const Damage damages[] = {{0, 2}, {9, 2}, {100, 3}, {170, 3}, {200, 3}};
    for (const Damage& damage : damages) {
        SCOPED_TRACE("byte " + std::to_string(damage.Offset));
        std::vector<uint8_t> bytes = original;
        // Flipping a bit changes the byte whatever it held, while writing a fixed value could
        // happen to match. The copy starts from original each time, so the damages do not add up.
        bytes[damage.Offset] ^= 0x01;
        WriteFileBytes(vault_, bytes);
        EXPECT_EQ(Run({"mount", "{vault}", "T", "--password-stdin"}, pw).Exit, damage.MountExit);
        // Without --yes and with no terminal to ask on, the restore must stop. The check on the
        // file after it compares with the damaged bytes, to show that nothing was written before
        // the question.
        const ToolResult asked = Run({"header", "restore", "{vault}", "vault.hdr"});
        EXPECT_EQ(asked.Exit, 1) << asked.Err;
        EXPECT_TRUE(Has(asked.Err, "needs a yes")) << asked.Err;
        EXPECT_EQ(ReadFileBytes(vault_), bytes);
        const ToolResult restored = Run({"header", "restore", "{vault}", "vault.hdr", "--yes"});
        EXPECT_EQ(restored.Exit, 0) << restored.Err;
        EXPECT_TRUE(Has(restored.Out, "its password is now the one it had")) << restored.Out;
        // Restoring the 512 bytes is enough to get the whole file back, since the damage touched
        // the header only.
        EXPECT_EQ(ReadFileBytes(vault_), original);
        EXPECT_EQ(Run({"mount", "{vault}", "T", "--password-stdin"}, pw).Exit, 0);
        // The next round needs the vault free: restoring the header of a mounted vault is refused
        // with exit code 6.
        EXPECT_EQ(Run({"dismount", "T"}).Exit, 0);
    }
#if !defined(_WIN32)
    // Compared for equality, so a single bit for the group or for others fails. The backup has to
    // be as private as a key file.
    EXPECT_EQ(std::filesystem::status(dir_.file("vault.hdr")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

// Passwords from key files, each read once: the first line, with or without
// its line end; "-" is standard input.
TEST_F(ToolTest, KeyFilesThroughALife) {
    // Different line ends stand for one password: the vault is created with right.key, which ends
    // in LF, and opened with bare.key, which has no line end. Likewise other.key ends in CRLF, and
    // the new password it sets is then given on standard input with LF. The steps share one vault,
    // so each passwd decides which key works after it.
    const Step steps[] = {
        {{"create", "{new}", "--size", "4K", "--filesystem", "none", "--key-file", "right.key"},
         "",
         0,
         "created",
         ""},
        {{"mount", "{new}", "T", "--key-file", "bare.key"}, "", 0, "mounted", ""},
        {{"dismount", "T"}, "", 0, "dismounted T:", ""},
        {{"passwd", "{new}", "--key-file", "right.key", "--new-key-file", "other.key"},
         "",
         0,
         "changed the password",
         ""},
        {{"mount", "{new}", "T", "--key-file", "right.key"}, "", 3, "", "wrong password"},
        {{"mount", "{new}", "T", "--key-file", "-"}, Other + "\n", 0, "mounted", ""},
        {{"dismount", "T"}, "", 0, "dismounted T:", ""},
        // The current password from a file, the new one from standard input.
        {{"passwd", "{new}", "--key-file", "other.key", "--password-stdin"},
         Right + "\n",
         0,
         "changed the password",
         ""},
        {{"mount", "{new}", "T", "--key-file", "right.key", "-q"}, "", 0, "", ""},
        {{"dismount", "T"}, "", 0, "dismounted T:", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(CommandLine(step.Args));
        const ToolResult r = Run(step.Args, step.Input);
        // The successful steps expect an empty standard error, so they also show that a private
        // key file draws no warning.
        CheckStep(step, r);
    }
}

#if defined(_WIN32)
// Returning TRUE tells Windows the event is dealt with, so the default handler, which would end
// the test program, is not called. The kind of event is ignored.
BOOL WINAPI TakeBreak(DWORD) {
    return TRUE;
}

// Ctrl+C while a vault is written: the unfinished file goes, and the exit
// code is 130.
TEST_F(ToolTest, CtrlCDuringCreateRemovesTheFile) {
    // Console events go to processes that share a console: this test's own,
    // or one made for it (ctest starts it without one).
    const bool ownConsole = AllocConsole() != 0;
    // A folder apart from dir_, for the child's input and output files.
    TempDir io;
    // The password without a line end: the end of the file ends it.
    WriteFileBytes(io.file("in"), std::vector<uint8_t>(Right.begin(), Right.end()));
    // The TRUE makes the handles opened with this inheritable; without it the child could not use
    // them as its standard streams.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE in = CreateFileW(io.file("in").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
    const HANDLE err = CreateFileW(io.file("err").wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    const std::filesystem::path made = dir_.file("cut.tv");
    std::wstring line = L"\"" + ToolBinary().wstring() + L"\" create \"" + made.wstring() +
                        L"\" --size 4G --filesystem none --password-stdin";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag Windows ignores the three handles set below. Output and errors share one
    // file, so the text checked at the end holds both.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = err;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const bool started = StartProcess(nullptr, line, 0, nullptr, startup, process);
    // Read at once, because the CloseHandle calls that follow may overwrite the last error.
    const DWORD startError = GetLastError();
    // The child has its own inherited copies by now. Closing comes before the assertion, which
    // returns from the test on failure and would leave these open.
    CloseHandle(in);
    CloseHandle(err);
    ASSERT_TRUE(started) << startError;
    // Up to 600 waits of 50 ms, or 30 seconds, for the tool to have made its file.
    for (int waited = 0; waited < 600 && !std::filesystem::exists(made); ++waited) {
        Sleep(50);
    }
    Sleep(500); // well into the writing
    // Ctrl+C to every process of the console; this one takes it and goes on.
    SetConsoleCtrlHandler(TakeBreak, TRUE);
    // Process group 0 means every process on this console, the test program included, which is why
    // TakeBreak is installed first.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    const DWORD error = GetLastError();
    // With no event on its way the tool would go on writing its 4 GiB, so it is ended here and the
    // wait below returns soon.
    if (!sent) {
        TerminateProcess(process.hProcess, 1);
    }
    // Waits two minutes at most. If the tool is still running then, the code read is STILL_ACTIVE,
    // which is 259, and the check for 130 fails.
    WaitForSingleObject(process.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Removed only after the wait: the event arrives on a thread of its own, some time after it
    // was sent, and would end the test program if the handler were gone already.
    SetConsoleCtrlHandler(TakeBreak, FALSE);
    if (ownConsole) {
        FreeConsole();
    }
    // A tool ended by force had no chance to clean up, so the test removes the file itself.
    // Without a console there is nothing to judge, hence a skip and not a failure.
    if (!sent) {
        std::filesystem::remove(made);
        GTEST_SKIP() << "no console to send Ctrl+C through (error " << error << ")";
    }
    const std::vector<uint8_t> said = ReadFileBytes(io.file("err"));
    const std::string text(said.begin(), said.end());
    EXPECT_EQ(code, 130u) << text;
    EXPECT_TRUE(Has(text, "tarnvault: interrupted; removed the unfinished file")) << text;
    EXPECT_FALSE(std::filesystem::exists(made));
}
#endif

#if !defined(_WIN32)
// A key file that others can read is used, with a warning: readable by its
// group, by everyone, or both; a private one draws none.
TEST_F(ToolTest, KeyFileReadableByOthersIsWarnedOf) {
    using std::filesystem::perms;
    // Has a private mode beside the three open ones, so a tool that warned of every key file would
    // fail as well.
    const struct {
        const char* Name;
        perms Mode;
        bool Warned;
    } modes[] = {
        {"0640", perms(0640), true},
        {"0604", perms(0604), true},
        {"0644", perms(0644), true},
        {"0600", perms(0600), false},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.Name);
        // Sets the mode on the file as it stands, so the process's umask, which trims the modes of
        // new files, has no say in it.
        std::filesystem::permissions(dir_.file("right.key"), mode.Mode);
        const ToolResult r = Run({"mount", "{vault}", "T", "--key-file", "right.key"});
        EXPECT_EQ(r.Exit, 0) << r.Err;
        // Compares presence with what is expected, which tests both ways: the warning must be
        // there for 0640, 0604 and 0644 and absent for 0600. The exit code above shows that it
        // remains a warning.
        EXPECT_EQ(Has(r.Err, "tarnvault: warning: the key file right.key is readable by other "
                             "users"),
                  mode.Warned)
            << r.Err;
        // Frees the letter and the vault, or the mount of the next round would be refused.
        EXPECT_EQ(Run({"dismount", "T"}).Exit, 0);
    }
}

// Where the stand-in serves a mounted vault's disk as a file, the tool says so.
TEST(ToolWithServedDisk, SaysWhereTheDiskIsServed) {
    StandinStart start;
    start.ServeDrives = true;
    StandinProcess standin(start);
    TempDir dir;
    ASSERT_EQ(CreateDisk(W(dir.widePath("vault.tv")), W(U16(Right)), 1024 * 1024, 0), TV_CREATE_OK);
    const std::string vault = ToolArg(dir.file("vault.tv"));
    // Known before the mount, since the served file is named after the drive letter.
    const std::string served = ToolArg(standin.drivesDir() / "S");
    ToolResult r = RunTool({"mount", vault, "S", "--password-stdin"}, Right + "\n");
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(Has(r.Out, "mounted " + vault + " on S:; its disk is served as " + served))
        << r.Out;
    // Exactly the 1 MiB of the disk, without the 512 bytes of header: what is served is the inside
    // of the vault, not the vault file.
    EXPECT_EQ(std::filesystem::file_size(served), 1024u * 1024);
    r = RunTool({"status", "--json", vault}, "");
    EXPECT_TRUE(Has(r.Out, "\"letter\":\"S\",\"disk_file\":\"" + served +
                               "\",\"folder\":null,\"read_only\":false}"))
        << r.Out;
    r = RunTool({"info", vault}, "");
    EXPECT_TRUE(Has(r.Out, "disk served:  " + served)) << r.Out;
    EXPECT_EQ(RunTool({"dismount", "S"}, "").Exit, 0);
    // Once dismounted, read_only is null and not false: a vault that is not mounted is neither.
    r = RunTool({"status", "--json", vault}, "");
    EXPECT_TRUE(
        Has(r.Out, "\"letter\":null,\"disk_file\":null,\"folder\":null,\"read_only\":null}"))
        << r.Out;
}

// Closed lists the descriptors the tool starts without: 0 is standard input, 1 standard output, 2
// standard error. With 2 closed there is no sentence to read, and the exit code is what the row
// checks.
struct ClosedCase {
    std::vector<int> Closed;
    std::vector<std::string> Args;
    std::string Input;
    int Exit;
    std::string Err; // part of standard error, when it is open
};

// A closed standard descriptor is taken by no file or driver connection: a
// closed input has simply ended, closed output is lost.
TEST_F(ToolTest, ClosedStandardDescriptors) {
    // The rows run in order against one driver. The first mount fails and leaves T free, the
    // second succeeds with its output closed, and the two dismounts then give 0 and 7: the second
    // finds nothing there, which proves that the first, though unable to say so, did its work.
    const ClosedCase table[] = {
        {{0},
         {"mount", "{vault}", "T", "--password-stdin"},
         "",
         4,
         "no password on standard input"},
        {{1}, {"mount", "{vault}", "T", "--password-stdin"}, Right + "\n", 0, ""},
        {{1}, {"status", "{vault}"}, "", 0, ""},
        {{1, 2}, {"list", "--json"}, "", 0, ""},
        {{2}, {"dismount", "T"}, "", 0, ""},
        {{2}, {"dismount", "T"}, "", 7, ""},
        {{0, 1, 2}, {"info", "{missing}"}, "", 2, ""},
    };
    for (const ClosedCase& row : table) {
        SCOPED_TRACE(row.Args[0] + " with " + std::to_string(row.Closed.size()) + " closed");
        ToolOptions options;
        options.WorkingDir = dir_.path();
        options.Closed = row.Closed;
        const ToolResult r = RunTool(Expand(row.Args), row.Input, options);
        EXPECT_EQ(r.Exit, row.Exit) << r.Err;
        EXPECT_TRUE(Has(r.Err, row.Err)) << r.Err;
        // The driver still answers, and holds only what the table mounted.
        const ToolResult list = Run({"list"});
        EXPECT_EQ(list.Exit, 0) << list.Err;
    }
    // After the last row nothing is left mounted, so the dismount with standard error closed
    // really reached the driver.
    EXPECT_EQ(Run({"list"}).Out, "no vault is mounted\n");
}

// A failure after CreateDisk made the file: the tool removes what it made.
TEST_F(ToolTest, CreateRemovesTheFileItMadeWhenCreationFails) {
    ToolOptions options;
    // Room to make the file but not to fill it: the vault needs 1048576 + 512 bytes and may have
    // 65536. The failure therefore comes after the file exists, which a missing folder could not
    // bring about.
    options.FileSizeLimit = 64 * 1024;
    // Calls RunTool directly, to pass the limit, so the placeholder is looked up by hand: only Run
    // goes through Expand.
    const ToolResult r = RunTool(
        {"create", names_["{new}"], "--size", "1M", "--filesystem", "none", "--password-stdin"},
        Right + "\n", options);
    EXPECT_EQ(r.Exit, 9) << r.Err;
    EXPECT_TRUE(Has(r.Err, "cannot be given its full size")) << r.Err;
    // The tool must say that it removed the file, and the next check looks whether it did.
    EXPECT_TRUE(Has(r.Err, "tarnvault: removed the unfinished file " + names_["{new}"])) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("new.tv")));
}
#endif

} // namespace
} // namespace tv::test
