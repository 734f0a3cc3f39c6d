/*
 * Starts a program with pipes on its standard input and output, so that a test can exchange bytes
 * and lines with it. The constructor leaves a started child and two open pipe ends, or throws.
 * Finish() closes the child's input before it waits, so a child that reads to end of input can
 * exit; the destructor calls it too.
 */
#ifndef _WIN32

#include "helper_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tvt {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args) {
    int toChild[2], fromChild[2];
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
    // The copies on 0 and 1 survive the exec, while the original pipe ends close. A child that
    // kept the write end of its own input would never see that input end.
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
        // Reading single bytes leaves the following line in the pipe for the next call.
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
    // A second Finish() returns -1 instead of waiting again. The output end stays open until
    // destruction, so remaining lines can still be read.
    pid_ = -1;
    return status;
}

} // namespace tvt

#endif
