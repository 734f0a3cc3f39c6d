#include "stuck_work.h"

#include "file_child.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace tv::standin {
namespace {

struct Child {
    pid_t Pid;
    int PidFd;
    uint32_t Uid;
};

struct UserShare {
    uint32_t Uid;
    uint32_t Held; // places taken and children not yet ended
};

// Guarded by Lock; held only for a few instructions at a time, never
// across a system call that could wait.
struct Registry {
    std::mutex Lock;
    std::vector<Child> Children;
    std::vector<UserShare> Users;
    int Wake[2] = {-1, -1}; // a byte tells the reaper that a child came
};
Registry Work;

// The request this thread serves: its descriptor and its place.
struct RequestFile {
    int Fd = -1;
    uint32_t Uid = 0;
    bool Placed = false;
};
thread_local RequestFile Request;

UserShare* ShareOf(uint32_t uid) {
    for (UserShare& share : Work.Users) {
        if (share.Uid == uid) {
            return &share;
        }
    }
    return nullptr;
}

void Release(uint32_t uid) {
    UserShare* share = ShareOf(uid);
    if (share != nullptr && share->Held > 0 && --share->Held == 0) {
        *share = Work.Users.back();
        Work.Users.pop_back();
    }
}

// One line a second at most, so that a flood of refusals cannot fill a log.
void SayFull(uint32_t uid) {
    static std::mutex lock;
    static time_t last = 0;
    std::lock_guard<std::mutex> guard(lock);
    const time_t now = time(nullptr);
    if (now != last) {
        last = now;
        std::fprintf(stderr,
                     "tarnvault-standin: uid %u has %u requests stuck on files that do not "
                     "answer, as many as one user may: its requests are refused until they "
                     "end\n",
                     uid, StuckPerUser);
    }
}

void Reap() {
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<Child> children;
        {
            std::lock_guard<std::mutex> guard(Work.Lock);
            children = Work.Children;
            watched.push_back({Work.Wake[0], POLLIN, 0});
        }
        for (const Child& child : children) {
            watched.push_back({child.PidFd, POLLIN, 0});
        }
        if (poll(watched.data(), nfds_t(watched.size()), -1) < 0) {
            continue; // EINTR; no other failure with these arguments
        }
        if (watched[0].revents != 0) {
            char drained[64];
            while (read(Work.Wake[0], drained, sizeof(drained)) > 0) {
            }
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            siginfo_t info{};
            if (waitid(idtype_t(P_PIDFD), id_t(watched[i].fd), &info, WEXITED | WNOHANG) != 0 ||
                info.si_pid == 0) {
                if (errno != ECHILD) {
                    continue; // not ended yet
                }
            }
            std::lock_guard<std::mutex> guard(Work.Lock);
            for (size_t at = 0; at < Work.Children.size(); ++at) {
                if (Work.Children[at].PidFd == watched[i].fd) {
                    Release(Work.Children[at].Uid);
                    Work.Children[at] = Work.Children.back();
                    Work.Children.pop_back();
                    break;
                }
            }
            close(watched[i].fd); // a pidfd: its close waits for nothing
        }
    }
}

// Without a pidfd (no descriptor to be had) a thread of its own waits.
void WaitApart(pid_t child, uint32_t uid) {
    try {
        std::thread([child, uid] {
            while (waitpid(child, nullptr, __WALL) < 0 && errno == EINTR) {
            }
            std::lock_guard<std::mutex> guard(Work.Lock);
            Release(uid);
        }).detach();
    } catch (const std::system_error&) {
        // No thread either: the child is left a zombie once it ends.
    }
}

// A child of uid's that closes fd and ends; false when none could be had.
bool StartCloser(int fd, uint32_t uid) {
    const pid_t child = StartFileChild();
    if (child == 0) {
        syscall(SYS_close, fd);
        syscall(SYS_exit_group, 0);
    }
    if (child < 0) {
        return false;
    }
    AdoptChild(child, uid);
    return true;
}

} // namespace

// The reaper starts with the first child; without it (no pipe, no thread)
// each child gets a waiting thread of its own.
static bool ReaperRuns() {
    static std::once_flag once;
    static bool runs = false;
    std::call_once(once, [] {
        if (pipe2(Work.Wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        try {
            std::thread(Reap).detach();
            runs = true;
        } catch (const std::system_error&) {
        }
    });
    return runs;
}

bool TakePlace(uint32_t uid) {
    {
        std::lock_guard<std::mutex> guard(Work.Lock);
        UserShare* share = ShareOf(uid);
        if (share == nullptr) {
            Work.Users.push_back({uid, 1});
            return true;
        }
        if (share->Held < StuckPerUser) {
            ++share->Held;
            return true;
        }
    }
    SayFull(uid);
    return false;
}

void ReturnPlace(uint32_t uid) {
    std::lock_guard<std::mutex> guard(Work.Lock);
    Release(uid);
}

bool StartStuckWork() {
    return ReaperRuns();
}

void HoldRequestFile(int fd, uint32_t uid) {
    Request = RequestFile{fd, uid, true};
}

bool TakeRequestFile(int fd) {
    if (!Request.Placed || Request.Fd != fd || fd < 0) {
        return false;
    }
    Request = RequestFile{};
    return true;
}

void EndRequestFile() {
    if (Request.Placed) {
        CloseInChild(Request.Fd, Request.Uid, true);
    }
    Request = RequestFile{};
}

void AdoptChild(pid_t child, uint32_t uid) {
    const int pidfd = ReaperRuns() ? int(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (pidfd < 0) {
        WaitApart(child, uid);
        return;
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    {
        std::lock_guard<std::mutex> guard(Work.Lock);
        Work.Children.push_back({child, pidfd, uid});
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t woken = write(Work.Wake[1], &byte, 1);
}

void CloseInChild(int fd, uint32_t uid, bool placed) {
    if (fd < 0) {
        if (placed) {
            ReturnPlace(uid);
        }
        return;
    }
    if (!placed) {
        std::lock_guard<std::mutex> guard(Work.Lock);
        UserShare* share = ShareOf(uid);
        if (share == nullptr) {
            Work.Users.push_back({uid, 1});
        } else {
            ++share->Held;
        }
    }
    if (!StartCloser(fd, uid)) {
        ReturnPlace(uid);
        std::fprintf(stderr,
                     "tarnvault-standin: no process can be had to close descriptor %d of uid "
                     "%u's: it is kept open\n",
                     fd, uid);
    }
}

bool SyncAndCloseInChild(int fd, uint32_t uid, int milliseconds) {
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        CloseInChild(fd, uid, false);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(Work.Lock);
        UserShare* share = ShareOf(uid);
        if (share == nullptr) {
            Work.Users.push_back({uid, 1});
        } else {
            ++share->Held;
        }
    }
    const pid_t child = StartFileChild();
    if (child == 0) {
        // Raw calls only; the child owns channel[1] and fd, the stand-in
        // channel[0].
        const int32_t synced = syscall(SYS_fsync, fd) == 0 ? 0 : errno;
        syscall(SYS_sendto, channel[1], &synced, sizeof(synced), MSG_NOSIGNAL, nullptr, 0);
        syscall(SYS_close, channel[1]);
        syscall(SYS_close, fd);
        syscall(SYS_exit_group, 0);
    }
    if (child < 0) {
        ReturnPlace(uid);
        close(channel[0]);
        close(channel[1]);
        std::fprintf(stderr,
                     "tarnvault-standin: no process can be had to write back and close "
                     "descriptor %d of uid %u's: it is kept open\n",
                     fd, uid);
        return false;
    }
    AdoptChild(child, uid);
    int32_t synced = -1;
    pollfd ready{channel[0], POLLIN, 0};
    int polled;
    while ((polled = poll(&ready, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    const bool answered =
        polled > 0 && recv(channel[0], &synced, sizeof(synced), 0) == ssize_t(sizeof(synced));
    close(channel[0]);
    return answered && synced == 0;
}

uint32_t ChildrenOf(uint32_t uid) {
    std::lock_guard<std::mutex> guard(Work.Lock);
    uint32_t count = 0;
    for (const Child& child : Work.Children) {
        count += child.Uid == uid ? 1 : 0;
    }
    return count;
}

void LeaveDescriptorsToChildren() {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TV_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(TV_THREAD_SANITIZER)
    // The thread sanitizer takes a close beside another thread's read of the
    // same descriptor for a race; the last child below closes them all.
    DIR* listing = nullptr;
#else
    DIR* listing = opendir("/proc/self/fd");
#endif
    if (listing != nullptr) {
        const int own = dirfd(listing);
        std::vector<int> safe;
        while (dirent* entry = readdir(listing)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] == '.' || fd == own) {
                continue;
            }
            // What the link says is the kernel's own name for the file: no
            // file system is asked.
            char target[256];
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length <= 0) {
                continue;
            }
            target[length] = '\0';
            if (std::strncmp(target, "socket:", 7) == 0 || std::strncmp(target, "pipe:", 5) == 0 ||
                std::strncmp(target, "anon_inode:", 11) == 0 ||
                std::strcmp(target, "/dev/fuse") == 0 || std::strcmp(target, "/dev/null") == 0) {
                safe.push_back(fd);
            }
        }
        closedir(listing);
        for (int fd : safe) {
            close(fd);
        }
    }
    // Whatever is left may be a file whose file system stalls: a child that
    // shares the table closes it, so the process's own exit closes nothing.
    const pid_t child = StartFileChild();
    if (child == 0) {
        syscall(SYS_close_range, 0u, ~0u, 0u);
        syscall(SYS_exit_group, 0);
    }
}

} // namespace tv::standin
