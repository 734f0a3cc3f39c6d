// Children of the stand-in that touch callers' files (the vault check, the
// closes: stuck_work.h). A plain fork copies
// the descriptor table, and every close of a copy, the child's exit
// included, sends a flush to each FUSE file in it: one whose file system
// stalls then holds the child in the kernel for good (a flush cannot be
// interrupted, not even by SIGKILL). These children share the stand-in's
// table instead, so their exit closes nothing; they close only the
// descriptors they are given to close, and the stand-in never touches those
// again.
#pragma once

#include <sys/types.h>

namespace tv::standin {

// Like fork, but the child shares the descriptor table. 0 in the child, the
// child's pid in the stand-in, -1 on failure. The child may make raw system
// calls only (syscall): a sanitizer's interceptors may wait for locks that
// another thread held when the child was made. It ends with exit_group.
pid_t StartFileChild();

} // namespace tv::standin
