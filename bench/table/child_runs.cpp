/*
 * Starts this same program again as a child process and collects what it prints. RunChild returns
 * the child's standard output, or nothing if the pipe, the spawn or the child's exit status fails.
 * TakeChildMedians then adds such output to the shared Medians map.
 */
#include "child_runs.h"

#include "medians.h"

#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::bench {

namespace fs = std::filesystem;

std::optional<std::string> RunChild(const char* setting,
                                    const std::vector<std::string>& arguments) {
    // An inherited mask is dropped even without a new setting, so the child never sees two entries
    // or a stale one.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "OPENSSL_ia32cap=", 16) != 0) {
            env.push_back(*e);
        }
    }
    if (setting != nullptr) {
        env.push_back(setting);
    }
    // These point into the strings of env and args, which must stay unchanged until the spawn.
    std::vector<char*> envp, argv;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args{self};
    args.insert(args.end(), arguments.begin(), arguments.end());
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent kept this write end open, the read loop below would never reach end of
    // file.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return std::nullopt;
    }
    std::string output;
    char chunk[4096];
    ssize_t got;
    // Read to the end before waiting: a child blocked on a full pipe could not exit.
    while ((got = read(out[0], chunk, sizeof chunk)) > 0) {
        output.append(chunk, size_t(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// With the prefix "integer:", the line "sha1_1m/openssl 0.001" is stored as
// "integer:sha1_1m/openssl". Lines without a space are passed over, and the last line may lack its
// newline.
void TakeChildMedians(const std::string& output, const std::string& prefix) {
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find('\n', at);
        const std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            Medians[prefix + line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
    }
}

} // namespace tv::bench
