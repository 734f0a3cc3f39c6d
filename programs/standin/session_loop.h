// The threads that serve one disk's FUSE session, in place of libfuse's own
// loop: as many as the requests keep busy, up to a bound, each taking one
// request at a time off the device and answering it whole. Unlike libfuse's
// loop it can pause with no request lost: its threads leave with none in
// hand, the requests that come meanwhile wait in the kernel, and the session
// is served on later, by this process or by a successor that was handed the
// device (kept_init.h). libfuse's loop, told to end, drops a request it has
// already read.
#pragma once

#include "kept_init.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct fuse_session;

namespace tv::standin {

class SessionLoop {
  public:
    SessionLoop() = default;
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;
    ~SessionLoop() { Join(); }

    // Serves session on up to maxThreads threads, the first made now; the
    // kernel's INIT, when it comes, is kept in *init. The threads block the
    // stop signals (the main thread's). After a pause it serves again at
    // once, whether or not every thread has left (one may still be answering
    // a request its vault's file system stalls). False when no thread can be
    // had.
    bool Start(fuse_session* session, unsigned maxThreads, KeptInit* init);
    // Every thread leaves once the request in its hand is answered.
    void AskToPause();
    // Whether all have left by the deadline (those that have not still
    // leave as their request ends).
    bool AwaitPaused(std::chrono::steady_clock::time_point deadline);
    // Waits for every thread to leave: after a pause, or once the device is
    // gone (an unmount or an abort ends the session).
    void Join();

  private:
    void Serve();
    void MoreIfAllBusy();

    fuse_session* session_ = nullptr;
    KeptInit* init_ = nullptr;
    int device_ = -1;
    int pause_ = -1; // an eventfd: signalled, every thread leaves
    unsigned maxThreads_ = 1;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;   // under mutex_
    std::vector<std::thread::id> ended_; // under mutex_: left their loop, to be joined
    unsigned running_ = 0;               // under mutex_
    unsigned idle_ = 0;                  // under mutex_
    bool pausing_ = false;               // under mutex_
};

} // namespace tv::standin
