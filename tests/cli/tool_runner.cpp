#include "tool_runner.h"
#include "support/process/command_line.h"
#include "support/process/reachable_copy.h"
#include "support/test_support.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tv::test {

namespace {

std::string Slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spill(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

#if defined(_WIN32)

// The TRUE in the attributes is what lets the child inherit the handle; with default attributes it
// would stay private to this process.
HANDLE Inheritable(const std::filesystem::path& p, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(p.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
}

#endif

} // namespace

// u8string gives UTF-8 whatever the platform's narrow encoding is; the copy only changes the
// element type from char8_t to char.
std::string ToolArg(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

#if defined(_WIN32)

std::filesystem::path ToolBinary() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / "tarnvault.exe";
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const ToolOptions& options) {
    TempDir io;
    Spill(io.file("in"), input);
    HANDLE in = Inheritable(io.file("in"), false);
    HANDLE out = Inheritable(io.file("out"), true);
    HANDLE err = Inheritable(io.file("err"), true);
    std::wstring line = QuoteArgument(ToolBinary().wstring());
    for (const std::string& arg : args) {
        // The reverse of ToolArg: going through u8string makes the path decode the bytes as UTF-8,
        // where a plain narrow string would be read in the system code page.
        line += L" " + QuoteArgument(
                           std::filesystem::path(std::u8string(arg.begin(), arg.end())).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring dir = options.WorkingDir ? options.WorkingDir->wstring() : L"";
    const bool started = StartProcess(nullptr, line, DETACHED_PROCESS,
                                      options.WorkingDir ? dir.c_str() : nullptr, startup, process);
    // Read before the CloseHandle calls, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        throw std::runtime_error("cannot start tarnvault.exe: error " + std::to_string(error));
    }
    ToolResult result;
    // The limit is 120000 ms, two minutes. Termination is asynchronous, so the second wait is
    // needed before the exit code and the output files are final.
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 255);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.Exit = int(code);
    result.Out = Slurp(io.file("out"));
    result.Err = Slurp(io.file("err"));
    return result;
}

#else

std::filesystem::path ToolBinary() {
    return TV_CLI_BINARY;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const ToolOptions& options) {
    TempDir io;
    Spill(io.file("in"), input);
    const bool asUser = options.User && geteuid() == 0;
    std::vector<std::string> words{ToolBinary().string()};
    if (asUser) {
        words = ReachableCommand(ToolBinary());
    }
    const std::string binary = words[0];
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    const std::string in = io.file("in").string(), out = io.file("out").string(),
                      err = io.file("err").string();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        setsid(); // no controlling terminal, as under cron or in a pipeline
        const int fdIn = open(options.NullInput ? "/dev/null" : in.c_str(), O_RDONLY);
        const int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 || dup2(fdOut, 1) < 0 ||
            dup2(fdErr, 2) < 0) {
            _exit(126);
        }
        if (options.WorkingDir && chdir(options.WorkingDir->c_str()) != 0) {
            _exit(126);
        }
        if (options.DeviceDir) {
            setenv("TARNVAULT_DEVICE_DIR", options.DeviceDir->c_str(), 1);
        }
        // No askpass program, nor the system's asker, unless a test names one:
        // the caller's session and the host's systemd do not reach the tests.
        setenv("TARNVAULT_ASKPASS", "", 1);
        for (const auto& [name, value] : options.Environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.FileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
            const struct rlimit limit { *options.FileSizeLimit, *options.FileSizeLimit };
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (asUser && !BecomeUser(*options.User)) {
            _exit(126);
        }
        for (const int fd : options.Closed) {
            close(fd);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited > 120 * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    ToolResult result;
    result.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = Slurp(io.file("out"));
    result.Err = Slurp(io.file("err"));
    return result;
}

#endif

} // namespace tv::test
