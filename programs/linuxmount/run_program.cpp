/*
 * Finds helper programs in a fixed list of folders, runs them to completion and turns what they
 * print into text fit for a message. RunProgram resolves the first word through ProgramPath, the
 * same lookup MissingPrograms uses, so both agree on what is installed. The captured text ends up
 * in ProgramRun::Errors, which QuotedAdvice can shorten to one line. No state is kept between
 * calls.
 */
#include "run_program.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::linuxmount {

// Order matters: the first folder with a match wins. MissingPrograms spells the same list out in
// its sentence, so change both together.
const char* const ProgramFolders[6] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                       "/usr/bin",        "/sbin",          "/bin"};

std::string ProgramPath(const std::string& name) {
    // A name with a slash is taken as a path and returned unchecked; a wrong one only shows when
    // the spawn fails.
    if (name.empty() || name.find('/') != std::string::npos) {
        return name;
    }
    for (const char* folder : ProgramFolders) {
        const std::string path = std::string(folder) + "/" + name;
        struct stat st {};
        // The regular-file test is needed because a folder can also pass X_OK.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

std::string ProgramPackage(const std::string& name) {
    static const std::pair<const char*, const char*> packages[] = {
        {"mkfs.ext4", "e2fsprogs"},
        {"e2fsck", "e2fsprogs"},
        {"resize2fs", "e2fsprogs"},
        {"debugfs", "e2fsprogs"},
        {"fuse2fs", "fuse2fs"},
        {"fusermount3", "fuse3"},
        {"mkfs.exfat", "exfatprogs"},
        {"fsck.exfat", "exfatprogs"},
        {"mount.exfat-fuse", "exfat-fuse"},
    };
    for (const auto& [program, package] : packages) {
        if (name == program) {
            return package;
        }
    }
    return "";
}

std::string MissingPrograms(const std::vector<std::string>& names) {
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        if (ProgramPath(name).empty()) {
            const std::string package = ProgramPackage(name);
            missing.push_back(name + (package.empty() ? "" : " (Debian package " + package + ")"));
        }
    }
    if (missing.empty()) {
        return "";
    }
    std::string sentence;
    for (size_t i = 0; i < missing.size(); ++i) {
        // Three names join as "a, b and c", two as "a and b".
        sentence += (i == 0 ? "" : i + 1 == missing.size() ? " and " : ", ") + missing[i];
    }
    return sentence + (missing.size() == 1 ? " is" : " are") + " not installed (looked for in " +
           "/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin, /sbin and /bin)";
}

ProgramRun RunProgram(const std::vector<std::string>& words, bool keepOutput) {
    ProgramRun run;
    const std::string program = ProgramPath(words.empty() ? "" : words[0]);
    if (program.empty()) {
        run.StartError = ENOENT;
        errno = ENOENT;
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& word : words) {
        // The pointers borrow from words, which outlives the spawn.
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    // An anonymous file, not a pipe: a program that forks into the
    // background (fuse2fs) may keep a pipe's end open long after it answered.
    const int said = memfd_create("program-errors", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (keepOutput && said >= 0) {
        // The duplicate lacks close-on-exec, so it survives into the program. Standard output and
        // error then share one file offset and do not overwrite each other.
        posix_spawn_file_actions_adddup2(&actions, said, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (said >= 0) {
        posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
    }
    pid_t pid = 0;
    const int started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.StartError = started;
        if (said >= 0) {
            close(said);
        }
        // Set after close, which may itself change errno.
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
        // pread leaves the shared offset alone, so a background program still writing is not
        // disturbed. The size is tested before each read, so the last one may pass 65536 by less
        // than a buffer.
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
        // Advanced before the blank-line test, so that continue cannot loop forever.
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        joined += (joined.empty() ? "" : "; ") + line;
    }
    if (joined.size() > bytes) {
        // The end is kept, not the beginning.
        joined = "..." + joined.substr(joined.size() - bytes);
    }
    return joined;
}

} // namespace tv::linuxmount
