#include "caller_access.h"

#include "base/scope_exit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::standin {
namespace {

// Supplementary groups beyond this are refused rather than dropped: a
// dropped group could be one that denies access.
constexpr size_t MaxGroups = 1024;
constexpr int ChildMilliseconds = 5000;

// Where the child stopped, for the reason given back.
enum Stage : int32_t { Opened, Identity, Open };

struct ChildReport {
    int32_t Stage;
    int32_t Error;
};

// In the child, which may call only async-signal-safe functions. The raw
// system calls change this process alone.
[[noreturn]] void RunChild(int channel, const Caller& caller, const gid_t* groups, size_t count,
                           int folder, const char* path, int flags) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaction(number, &standard, nullptr); // the stand-in's handlers are not the child's
    }
    ChildReport report{Opened, 0};
    int fd = -1;
    if (syscall(SYS_setgroups, count, groups) != 0 ||
        syscall(SYS_setresgid, caller.Gid, caller.Gid, caller.Gid) != 0 ||
        syscall(SYS_setresuid, caller.Uid, caller.Uid, caller.Uid) != 0) {
        report = {Identity, errno};
    } else {
        fd = openat(folder, path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            report = {Open, errno};
        }
    }
    iovec data{&report, sizeof(report)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    _exit(sendmsg(channel, &message, MSG_NOSIGNAL) == ssize_t(sizeof(report)) ? 0 : 1);
}

// The child's report and descriptor; false when it sent none in time.
bool ReceiveReport(int channel, ChildReport* report, int* fd) {
    pollfd ready{channel, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, ChildMilliseconds);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) {
        return false;
    }
    iovec data{report, sizeof(*report)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    if (recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != ssize_t(sizeof(*report))) {
        return false;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(fd, CMSG_DATA(header), sizeof(int));
        }
    }
    return true;
}

std::string Explain(const ChildReport& report, const Caller& caller) {
    const std::string error = std::strerror(report.Error);
    switch (report.Stage) {
    case Identity:
        return "cannot take the identity of uid " + std::to_string(caller.Uid) + ": " + error;
    default:
        return "uid " + std::to_string(caller.Uid) + " cannot open it: " + error;
    }
}

// The effective uid of a process, or -1.
int64_t ProcessUid(int32_t pid) {
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/status", int(pid));
    FILE* status = std::fopen(path, "re");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long real = -1, effective = -1;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::sscanf(line, "Uid: %ld %ld", &real, &effective) == 2) {
            break;
        }
    }
    std::fclose(status);
    return effective;
}

// The caller's working folder, to resolve a relative path in: only its
// handle is taken here (the caller holds it already); every name in the
// path is then looked up with the caller's identity. The process must still
// be the caller (same effective uid, alive throughout).
int CallerFolder(const Caller& caller, std::string* why) {
    const std::string process = "process " + std::to_string(caller.Pid);
    const int pidfd = int(syscall(SYS_pidfd_open, caller.Pid, 0));
    if (pidfd < 0) {
        *why = "a relative path needs the working folder of " + process + ", which is gone";
        return -1;
    }
    char path[32];
    std::snprintf(path, sizeof(path), "/proc/%d/cwd", int(caller.Pid));
    int folder = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool same = folder >= 0 && ProcessUid(caller.Pid) == int64_t(caller.Uid) &&
                      syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
    close(pidfd);
    if (!same) {
        if (folder >= 0) {
            close(folder);
        }
        *why = "a relative path needs the working folder of " + process +
               ", which is no longer the caller's";
        return -1;
    }
    return folder;
}

} // namespace

bool CallerOf(int connection, Caller* caller) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return false;
    }
    *caller = Caller{uint32_t(credentials.uid), uint32_t(credentials.gid), int32_t(credentials.pid),
                     connection};
    return true;
}

int OpenAsCaller(const Caller& caller, const std::string& path, int flags, std::string* why) {
    // Everything the child needs is made before it exists.
    gid_t groups[MaxGroups];
    socklen_t groupBytes = sizeof(groups);
    if (caller.Connection < 0 ||
        getsockopt(caller.Connection, SOL_SOCKET, SO_PEERGROUPS, groups, &groupBytes) != 0) {
        *why = std::string("cannot learn the caller's groups: ") + std::strerror(errno);
        return -1;
    }
    int folder = AT_FDCWD;
    if (path.empty() || path[0] != '/') {
        folder = CallerFolder(caller, why);
        if (folder < 0) {
            return -1;
        }
    }
    ScopeExit closeFolder([folder] {
        if (folder >= 0) {
            close(folder);
        }
    });
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        *why = std::string("socketpair: ") + std::strerror(errno);
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        RunChild(channel[1], caller, groups, groupBytes / sizeof(gid_t), folder, path.c_str(),
                 flags);
    }
    close(channel[1]);
    if (child < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        close(channel[0]);
        return -1;
    }
    ChildReport report{Opened, 0};
    int fd = -1;
    const bool reported = ReceiveReport(channel[0], &report, &fd);
    close(channel[0]);
    if (!reported) {
        kill(child, SIGKILL);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!reported) {
        *why = "opening it did not finish in time";
        return -1;
    }
    if (fd < 0) {
        *why = report.Stage == Opened ? "no descriptor came back" : Explain(report, caller);
        return -1;
    }
    return fd;
}

} // namespace tv::standin
