/*
 * Starts a program, waits for it to end and then reads back what it wrote to an anonymous memory
 * file. QuotedAdvice turns such text into one line for an error sentence. A failed start shows in
 * StartError, with Status left at -1.
 */
#include "run_program.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::linuxmount {

// The words must hold at least the program's name, since argv[0] is what gets looked up.
ProgramRun RunProgram(const std::vector<std::string>& words, bool keepOutput) {
    ProgramRun run;
    std::vector<char*> argv;
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // An anonymous file, not a pipe: a program that forks into the
    // background (fuse2fs) may keep a pipe's end open long after it answered.
    const int said = memfd_create("program-errors", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput && said >= 0) {
        posix_spawn_file_actions_adddup2(&actions, said, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (said >= 0) {
        // The duplicate does not inherit close-on-exec, so the program keeps its standard error
        // while the original descriptor closes.
        posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.StartError = started;
        if (said >= 0) {
            close(said);
        }
        // posix_spawnp returns its error; errno is set last because close could overwrite it.
        errno = started;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program killed by signal 9 gives 137.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (said >= 0) {
        char buffer[4096];
        ssize_t got = 0;
        off_t at = 0;
        // pread takes its own offset because the program's writes moved the shared one to the end.
        // Reading stops once 65536 bytes are held.
        while (run.Errors.size() < 65536 && (got = pread(said, buffer, sizeof buffer, at)) > 0) {
            run.Errors.append(buffer, size_t(got));
            at += got;
        }
        close(said);
    }
    return run;
}

std::string QuotedAdvice(const std::string& errors, size_t bytes) {
    std::string joined;
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find('\n', start);
        if (end == std::string::npos) {
            end = errors.size();
        }
        std::string line = errors.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            // Blank lines are dropped, so "a\n\n b\n" becomes "a; b" without an empty part.
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        joined += (joined.empty() ? "" : "; ") + line;
    }
    // The end is kept, not the beginning, and the dots mark the cut.
    if (joined.size() > bytes) {
        joined = "..." + joined.substr(joined.size() - bytes);
    }
    return joined;
}

} // namespace tv::linuxmount
