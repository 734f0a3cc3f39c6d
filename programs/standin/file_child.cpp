#include "file_child.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::standin {

pid_t StartFileChild() {
    // No CLONE_VM: the child runs on its own copy of memory, as after fork.
    const long child =
        syscall(SYS_clone, CLONE_FILES | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The stand-in's stop handlers are not the child's (a stop signal for
        // it alone must not stop the stand-in): the kernel's own record, as
        // rt_sigaction takes it, set by the raw call.
        struct {
            void (*Handler)(int);
            unsigned long Flags;
            void (*Restorer)();
            uint64_t Mask;
        } standard{SIG_DFL, 0, nullptr, 0};
        for (int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
            syscall(SYS_rt_sigaction, number, &standard, nullptr, sizeof(standard.Mask));
        }
    }
    return pid_t(child);
}

namespace {

// Whether the child ended within milliseconds (it is then reaped).
bool EndedWithin(pid_t child, int milliseconds) {
    for (int waited = 0;; waited += 10) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            return true;
        }
        if (waited >= milliseconds) {
            return false;
        }
        poll(nullptr, 0, 10);
    }
}

} // namespace

bool ReapFileChild(pid_t child, int milliseconds) {
    if (EndedWithin(child, milliseconds)) {
        return true;
    }
    // An open, a read or an fsync on FUSE ends with SIGKILL, unless its
    // server has taken the request already: then the child stays until the
    // server answers (or its connection is aborted). A thread of its own
    // reaps it then; nobody waits for it.
    kill(child, SIGKILL);
    if (!EndedWithin(child, 200)) {
        try {
            std::thread([child] {
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        } catch (const std::system_error&) {
            // No thread: the child is left a zombie once it ends.
        }
    }
    return false;
}

} // namespace tv::standin
