/*
 * Runs a password program as a child process with its standard output on a pipe, and takes the
 * first line it writes as the password. The line counts only once the child has ended with status
 * 0, so the result is settled after the pipe is drained and the child reaped. The other functions
 * tell whether systemd's own program or a terminal is there to ask with.
 */
#include "askpass.h"

#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::cli {

namespace {

std::string Located(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        const std::string path = folder + program;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

} // namespace

ProgramLine ReadProgramLine(const std::string& program, const std::string& prompt, char* buffer,
                            size_t capacity, size_t& length) {
    length = 0;
    const std::string path = Located(program);
    int ends[2];
    // The pipe is made last, so a refusal on the path has no descriptors to close.
    if (path.empty() || access(path.c_str(), X_OK) != 0 || pipe2(ends, O_CLOEXEC) != 0) {
        return ProgramLine::NotRun;
    }
    std::vector<char*> argv{const_cast<char*>(path.c_str()), const_cast<char*>(prompt.c_str()),
                            nullptr};
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return ProgramLine::NotRun;
    }
    if (pid == 0) {
        const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // dup2 clears close-on-exec on the new descriptor, so these two survive execv while the
        // originals close.
        if (none < 0 || dup2(none, STDIN_FILENO) < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
            // _exit keeps the child from running the parent's exit handlers or flushing its copied
            // output buffers.
            _exit(127);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // With the parent's write end open, the reads below would never see the end of the output.
    close(ends[1]);
    LineResult line = ReadDescriptorLine(ends[0], buffer, capacity, length);
    // What follows the first line is read and dropped, so that the program
    // ends of itself rather than on a broken pipe.
    char rest[256];
    ssize_t got = 0;
    while ((got = read(ends[0], rest, sizeof rest)) > 0 || (got < 0 && errno == EINTR)) {
    }
    std::memset(rest, 0, sizeof rest);
    close(ends[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The child exits with 127 when its set-up or execv fails; a 127 after a line was written is
    // Cancelled instead.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && line == LineResult::End) {
        return ProgramLine::NotRun;
    }
    // A program that writes "abc" and exits with 1 is Cancelled, and its line is cleared.
    if (!succeeded || line == LineResult::End || line == LineResult::Failed) {
        std::memset(buffer, 0, capacity);
        length = 0;
        return ProgramLine::Cancelled;
    }
    return line == LineResult::TooLong ? ProgramLine::TooLong : ProgramLine::Ok;
}

std::string SystemAskPassword() {
    // Its agents answer only where systemd is the running system manager.
    struct stat st {};
    if (stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "";
    }
    for (const char* path : {"/usr/bin/systemd-ask-password", "/bin/systemd-ask-password"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

bool HasTerminal() {
    // /dev/tty opens only for a process that has a controlling terminal, even when its standard
    // streams are redirected.
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

} // namespace tv::cli
