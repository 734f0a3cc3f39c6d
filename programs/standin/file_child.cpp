#include "file_child.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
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

} // namespace tv::standin
