#include "vault_reading.h"

#include <cerrno>
#include <initializer_list>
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

// Where the child keeps the two descriptors it needs; every other is closed.
constexpr int ChildFile = 3;
constexpr int ChildChannel = 4;

struct Report {
    int32_t Stage; // 0 read, 1 reopen failed, 2 stat failed or no regular file, 3 read short
    int32_t Error;
    struct stat Attributes;
    uint8_t Header[VaultHeaderSize];
};

// In the child: async-signal-safe calls only. It holds nothing of the
// stand-in's (other callers' files, served disks, the socket), so a file
// system that stalls it stalls nothing else.
[[noreturn]] void RunChild(int file, int channel, int flags) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaction(number, &standard, nullptr);
    }
    const int fileAbove = fcntl(file, F_DUPFD, 1000);
    const int channelAbove = fcntl(channel, F_DUPFD, 1000);
    if (fileAbove < 0 || channelAbove < 0 || dup2(fileAbove, ChildFile) < 0 ||
        dup2(channelAbove, ChildChannel) < 0) {
        _exit(1);
    }
    syscall(SYS_close_range, ChildChannel + 1, ~0u, 0);
    static Report report; // the child's own copy of the page: no stack for the header
    __builtin_memset(&report, 0, sizeof(report));
    const int reopened = open("/proc/self/fd/3", flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (reopened < 0) {
        report.Stage = 1;
        report.Error = errno;
    } else if (fstat(reopened, &report.Attributes) != 0 || !S_ISREG(report.Attributes.st_mode)) {
        report.Stage = 2;
        report.Error = errno;
    } else {
        size_t got = 0;
        while (got < VaultHeaderSize) {
            const ssize_t n =
                pread(reopened, report.Header + got, VaultHeaderSize - got, off_t(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += size_t(n);
        }
        if (got != VaultHeaderSize) {
            report.Stage = 3;
            report.Error = errno;
        }
    }
    iovec data{&report, sizeof(report)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (report.Stage == 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        __builtin_memcpy(CMSG_DATA(header), &reopened, sizeof(int));
    }
    _exit(sendmsg(ChildChannel, &message, MSG_NOSIGNAL) == ssize_t(sizeof(report)) ? 0 : 1);
}

// The child's report and descriptor; false when none came in time.
bool Receive(int channel, Report* report, int* fd) {
    pollfd ready{channel, POLLIN, 0};
    int polled;
    do {
        polled = poll(&ready, 1, VaultReadSeconds * 1000);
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
            __builtin_memcpy(fd, CMSG_DATA(header), sizeof(int));
        }
    }
    return true;
}

} // namespace

VaultRead ReadVaultFile(int callerFile, bool writable, VaultFile* out) {
    out->Fd = -1;
    out->Error = 0;
    // The access the caller opened the file with, read from the descriptor
    // alone; an O_PATH descriptor grants none.
    const int mode = callerFile >= 0 ? fcntl(callerFile, F_GETFL) : -1;
    if (mode < 0 || (mode & O_PATH) != 0 || (mode & O_ACCMODE) == O_WRONLY ||
        (writable && (mode & O_ACCMODE) != O_RDWR)) {
        return VaultRead::NoAccess;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        out->Error = errno;
        return VaultRead::Failed;
    }
    const pid_t child = fork();
    if (child == 0) {
        RunChild(callerFile, channel[1], writable ? O_RDWR : O_RDONLY);
    }
    close(channel[1]);
    if (child < 0) {
        out->Error = errno;
        close(channel[0]);
        return VaultRead::Failed;
    }
    Report report;
    int fd = -1;
    const bool reported = Receive(channel[0], &report, &fd);
    close(channel[0]);
    if (!reported) {
        kill(child, SIGKILL); // a wait on a FUSE file system ends with it
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!reported) {
        return VaultRead::TimedOut;
    }
    if (report.Stage != 0 || fd < 0) {
        if (fd >= 0) {
            close(fd);
        }
        out->Error = report.Error;
        return VaultRead::NotRead;
    }
    out->Fd = fd;
    out->Attributes = report.Attributes;
    __builtin_memcpy(out->Header, report.Header, VaultHeaderSize);
    return VaultRead::Read;
}

} // namespace tv::standin
