/*
 * Ends the whole process when a guarded step outlives its deadline. The constructor starts a
 * thread that waits on an event for that long; the destructor sets the event and joins the thread,
 * so the guarded step is whatever runs while the guard lives. Off Windows the constructor and
 * destructor do nothing.
 */
#include "support/process/wine_hang_guard.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstdio>

namespace tv::test {
namespace {

struct Watch {
    HANDLE Done;
    const char* Step;
    DWORD Milliseconds;
};

DWORD WINAPI WatchStep(void* context) {
    Watch* watch = static_cast<Watch*>(context);
    if (WaitForSingleObject(watch->Done, watch->Milliseconds) == WAIT_TIMEOUT) {
        std::fprintf(stderr,
                     "%s did not finish in %lu s: Wine's hang on racing opens of a kernel "
                     "driver's device; ending with exit %d so that the program runs again\n",
                     watch->Step, static_cast<unsigned long>(watch->Milliseconds / 1000),
                     WineHungExit);
        std::fflush(stdout);
        std::fflush(stderr);
        // This ends the process without running destructors or flushing C streams, hence the two
        // flushes before it.
        TerminateProcess(GetCurrentProcess(), WineHungExit);
    }
    delete watch;
    return 0;
}

} // namespace

WineHangGuard::WineHangGuard(const char* step, int seconds)
    : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), watcher_(nullptr) {
    if (done_ == nullptr) {
        return; // no watch: ctest's time-out stands
    }
    // The record passes to the thread, which deletes it; it stays ours to delete when no thread
    // starts.
    Watch* watch = new Watch{done_, step, DWORD(seconds) * 1000};
    watcher_ = CreateThread(nullptr, 0, WatchStep, watch, 0, nullptr);
    if (watcher_ == nullptr) {
        delete watch;
    }
}

WineHangGuard::~WineHangGuard() {
    if (watcher_ != nullptr) {
        SetEvent(done_);
        // The thread must be gone before done_ is closed, since it may still be waiting on that
        // handle.
        WaitForSingleObject(watcher_, INFINITE);
        CloseHandle(watcher_);
    }
    if (done_ != nullptr) {
        CloseHandle(done_);
    }
}

} // namespace tv::test

#else

namespace tv::test {

WineHangGuard::WineHangGuard(const char*, int) {}
WineHangGuard::~WineHangGuard() = default;

} // namespace tv::test

#endif
