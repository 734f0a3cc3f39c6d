/*
 * Starts a child process with two pipes as its standard input and output and talks to it byte by
 * byte, once over Win32 handles and once over POSIX descriptors. The constructor keeps the
 * parent's ends and closes the child's, which is what lets either side see end of file. Finish
 * closes the input, collects the exit status once and leaves the output open, so lines can still
 * be read afterwards until the destructor closes it.
 */
#include "support/process/helper_process.h"

#include "support/process/command_line.h"

#include <stdexcept>

#if defined(_WIN32)

#include <filesystem>

namespace tv::test {
namespace {

std::filesystem::path ProgramPath(const std::string& program) {
    std::filesystem::path path(program);
    if (path.has_parent_path()) {
        return path;
    }
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    return std::filesystem::path(std::wstring(self, length)).parent_path() / path;
}

} // namespace

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args) {
    // Makes all four pipe ends inheritable; the parent's two are taken out again below.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &in_, &inherit, 0)) {
        throw std::runtime_error("no pipe for the helper");
    }
    if (!CreatePipe(&out_, &childOut, &inherit, 0)) {
        CloseHandle(childIn);
        CloseHandle(in_);
        throw std::runtime_error("no pipe for the helper");
    }
    // The child inherits only its own ends.
    SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    // If the child held a copy of the write end of its own input, closing in_ in Finish would
    // never give it end of file.
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    const std::filesystem::path path = ProgramPath(program);
    std::wstring commandLine = QuoteArgument(path.wstring());
    for (const std::string& arg : args) {
        commandLine += L" " + QuoteArgument(std::filesystem::path(arg).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    const bool ok = StartProcess(path.c_str(), commandLine, 0, nullptr, startup, started);
    // Read before the CloseHandle calls, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!ok) {
        CloseHandle(in_);
        CloseHandle(out_);
        throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
}

HelperProcess::~HelperProcess() {
    Finish();
    if (out_ != nullptr) {
        CloseHandle(out_);
    }
}

std::string HelperProcess::ReadLine() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    // One byte at a time, so nothing beyond the newline is taken from the pipe. Once the helper
    // has closed its output ReadFile fails, and a last line without a newline is still returned.
    while (ReadFile(out_, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
        if (c != '\r') {
            line.push_back(c);
        }
    }
    return line;
}

void HelperProcess::Send(char byte) {
    DWORD written = 0;
    WriteFile(in_, &byte, 1, &written, nullptr);
}

int HelperProcess::Finish() {
    if (in_ != nullptr) {
        CloseHandle(in_);
        in_ = nullptr;
    }
    // A second call, such as the destructor's after a test called Finish itself, ends here with
    // -1.
    if (process_ == nullptr) {
        return -1;
    }
    // A helper that never ends is ended, so that the test fails rather than hangs.
    if (WaitForSingleObject(process_, 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 0xDEAD);
        // TerminateProcess can return before the process is gone; without this wait the exit code
        // could still read STILL_ACTIVE.
        WaitForSingleObject(process_, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return int(code);
}

} // namespace tv::test

#else

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tv::test {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
    // Close-on-exec keeps these descriptors from surviving into the child's program; the dup2
    // actions below give it copies as 0 and 1, which do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe for the helper");
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        throw std::runtime_error("no pipe for the helper");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (spawned != 0) {
        // The destructor does not run after the throw, so both kept ends are closed here.
        pid_ = -1;
        close(in_);
        close(out_);
        throw std::runtime_error("cannot start " + program);
    }
}

HelperProcess::~HelperProcess() {
    Finish();
    if (out_ >= 0) {
        close(out_);
    }
}

std::string HelperProcess::ReadLine() {
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t got = read(out_, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

void HelperProcess::Send(char byte) {
    while (write(in_, &byte, 1) < 0 && errno == EINTR) {
    }
}

int HelperProcess::Finish() {
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    if (pid_ < 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // The raw wait status: a helper that exits with 3 gives 768 (3 << 8), so callers need
    // WIFEXITED and WEXITSTATUS to read it.
    return status;
}

} // namespace tv::test

#endif
