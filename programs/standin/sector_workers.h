// A few helper threads for one served disk, so that a large read is read
// and deciphered in pieces at once rather than on one core while the kernel
// waits (the loop device sends one request at a time).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tv::standin {

class SectorWorkers {
  public:
    // One piece of a job: false when it failed.
    using PieceWork = bool (*)(void* context, size_t piece);

    SectorWorkers() = default;
    SectorWorkers(const SectorWorkers&) = delete;
    SectorWorkers& operator=(const SectorWorkers&) = delete;
    ~SectorWorkers() { Stop(); }

    // Starts up to helpers threads (fewer when the system gives fewer; with
    // none, Run does all the work on its caller's thread); they take the
    // caller's signal mask. Called before any Run, as Stop is once no Run
    // can come.
    void Start(unsigned helpers);
    void Stop();

    // Runs work(context, piece) for every piece below pieces, on the calling
    // thread and on whichever helpers are free, and returns once all have
    // ended: true when every piece succeeded. Any number of threads may run
    // jobs at once; each caller works on its own job until it is done, so a
    // job never waits for a helper.
    bool Run(size_t pieces, PieceWork work, void* context);

  private:
    struct Job;
    static void DoPieces(Job& job);
    void Help();

    std::mutex mutex_;
    std::condition_variable jobsChanged_;
    std::vector<Job*> jobs_; // jobs with pieces nobody has taken yet
    std::vector<std::thread> helpers_;
    bool stopping_ = false;
};

} // namespace tv::standin
