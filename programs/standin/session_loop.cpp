#define FUSE_USE_VERSION 314
#include "session_loop.h"

#include <fuse_lowlevel.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tv::standin {
namespace {

constexpr uint32_t PauseEvent = 1;

// Stop signals belong to the stand-in's main thread.
void BlockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

} // namespace

bool SessionLoop::Start(fuse_session* session, unsigned maxThreads, KeptInit* init) {
    session_ = session;
    init_ = init;
    device_ = fuse_session_fd(session);
    maxThreads_ = maxThreads == 0 ? 1 : maxThreads;
    if (pause_ < 0) {
        pause_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (pause_ < 0) {
            return false;
        }
    }
    uint64_t drained = 0;
    while (read(pause_, &drained, sizeof(drained)) > 0) {
    }
    // Threads that find no request when they look go back to waiting.
    const int flags = fcntl(device_, F_GETFL);
    if (flags < 0 || fcntl(device_, F_SETFL, flags | O_NONBLOCK) != 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pausing_ = false;
    // The threads that left at a pause are joined; one still answering the
    // request in its hand (its vault's file system stalls) serves on after
    // it, and nothing here waits for it.
    for (size_t i = 0; i < threads_.size();) {
        bool ended = false;
        for (const std::thread::id id : ended_) {
            ended = ended || threads_[i].get_id() == id;
        }
        if (ended) {
            threads_[i].join(); // it has left its loop: at most a moment
            threads_.erase(threads_.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    ended_.clear();
    if (idle_ != 0) {
        return true;
    }
    try {
        threads_.emplace_back(&SessionLoop::Serve, this);
    } catch (const std::system_error&) {
        return running_ != 0;
    }
    ++running_;
    ++idle_;
    return true;
}

void SessionLoop::AskToPause() {
    std::lock_guard<std::mutex> lock(mutex_);
    pausing_ = true;
    if (pause_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(pause_, &one, sizeof(one));
    }
}

bool SessionLoop::AwaitPaused(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

void SessionLoop::Join() {
    for (;;) {
        std::vector<std::thread> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) {
                break;
            }
            ending.swap(threads_);
        }
        for (std::thread& thread : ending) {
            thread.join();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.clear();
}

// Called under mutex_ by a thread that has just taken a request.
void SessionLoop::MoreIfAllBusy() {
    if (idle_ != 0 || running_ >= maxThreads_ || pausing_) {
        return;
    }
    try {
        threads_.emplace_back(&SessionLoop::Serve, this);
    } catch (const std::system_error&) {
        return; // the threads there are serve on
    }
    ++running_;
    ++idle_;
}

void SessionLoop::Serve() {
    BlockStopSignals();
    fuse_buf buffer{};
    const int events = epoll_create1(EPOLL_CLOEXEC);
    epoll_event request{};
    request.events = EPOLLIN | EPOLLEXCLUSIVE; // one thread woken for each request
    epoll_event pause{};
    pause.events = EPOLLIN;
    pause.data.u32 = PauseEvent;
    bool serving = events >= 0 && epoll_ctl(events, EPOLL_CTL_ADD, device_, &request) == 0 &&
                   epoll_ctl(events, EPOLL_CTL_ADD, pause_, &pause) == 0;
    while (serving) {
        epoll_event ready[2];
        const int count = epoll_wait(events, ready, 2, -1);
        if (count < 0) {
            serving = errno == EINTR;
            continue;
        }
        bool pausing = false;
        for (int i = 0; i < count; ++i) {
            pausing = pausing || ready[i].data.u32 == PauseEvent;
        }
        if (pausing) {
            break; // whatever is ready waits in the kernel
        }
        const int got = fuse_session_receive_buf(session_, &buffer);
        if (got == -EAGAIN || got == -EINTR) {
            continue; // another thread took it
        }
        if (got <= 0) {
            break; // the device is gone: unmounted or aborted
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (init_ != nullptr && init_->Bytes == 0) {
                // Only the first request can be INIT: the kernel sends
                // nothing else until it is answered.
                KeepInit(buffer.mem, size_t(got), init_);
            }
            --idle_;
            MoreIfAllBusy();
        }
        fuse_session_process_buf(session_, &buffer);
        std::lock_guard<std::mutex> lock(mutex_);
        ++idle_;
    }
    std::free(buffer.mem);
    if (events >= 0) {
        close(events);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    --idle_;
    ended_.push_back(std::this_thread::get_id());
    changed_.notify_all();
}

} // namespace tv::standin
