// A watchdog over a step that Wine now and then never finishes. Under Wine 8,
// threads that open the kernel driver stand-in's device at once, right after
// the library is loaded, can wait for good for an answer the stand-in never
// gets (it idles in its loop and serves the next program at once); it was
// seen about once in a few hundred racing rounds, and only under load. Past
// the deadline the guard says so and ends the program with WineHungExit,
// which scripts/wine-run.sh takes as Wine's fault: it runs the program once
// more. On Linux the guard does nothing (ctest's time-out stands).
#pragma once

namespace tv::test {

constexpr int WineHungExit = 75;

class WineHangGuard {
  public:
    WineHangGuard(const char* step, int seconds);
    ~WineHangGuard();
    WineHangGuard(const WineHangGuard&) = delete;
    WineHangGuard& operator=(const WineHangGuard&) = delete;

  private:
#if defined(_WIN32)
    void* done_;    // an event, set when the step is over
    void* watcher_; // the watching thread
#endif
};

} // namespace tv::test
