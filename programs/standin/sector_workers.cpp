/*
 * Shares a job's pieces between the calling thread and helper threads through an atomic counter.
 * Run queues a pointer to a job on its own stack, works on it too, then withdraws it and waits for
 * the helpers inside to leave. The mutex guards the queue and each job's helper count, while
 * pieces run outside it.
 */
#include "sector_workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace tv::standin {

struct SectorWorkers::Job {
    size_t Pieces;
    PieceWork Work;
    void* Context;
    std::atomic<size_t> Next{0};
    std::atomic<bool> Failed{false};
    unsigned Helping = 0; // helpers inside DoPieces, under mutex_
    std::condition_variable HelpersLeft;
};

void SectorWorkers::DoPieces(Job& job) {
    // Each fetch_add claims one index, so no piece runs twice. After a failure the remaining
    // indexes are still claimed, but their work is skipped.
    for (size_t piece = job.Next.fetch_add(1); piece < job.Pieces; piece = job.Next.fetch_add(1)) {
        if (!job.Failed.load(std::memory_order_relaxed) && !job.Work(job.Context, piece)) {
            job.Failed.store(true, std::memory_order_relaxed);
        }
    }
}

void SectorWorkers::Help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) {
            return;
        }
        Job* job = jobs_.front();
        if (job->Next.load() >= job->Pieces) {
            jobs_.erase(jobs_.begin()); // every piece taken: nothing left to help with
            continue;
        }
        // Counted before the mutex is released, so Run cannot return and destroy the job while
        // this helper uses it.
        ++job->Helping;
        lock.unlock();
        DoPieces(*job);
        lock.lock();
        if (--job->Helping == 0) {
            // Notified under the mutex: the condition variable lives in the job, which may be gone
            // once Run wakes.
            job->HelpersLeft.notify_all();
        }
    }
}

void SectorWorkers::Start(unsigned helpers) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    for (unsigned i = 0; i < helpers; ++i) {
        try {
            helpers_.emplace_back(&SectorWorkers::Help, this);
        } catch (const std::system_error&) {
            break; // fewer helpers: the callers do more of the work themselves
        }
    }
}

void SectorWorkers::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    jobsChanged_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
    helpers_.clear();
}

bool SectorWorkers::Run(size_t pieces, PieceWork work, void* context) {
    Job job;
    job.Pieces = pieces;
    job.Work = work;
    job.Context = context;
    const bool helped = pieces > 1 && !helpers_.empty();
    if (helped) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(&job);
        }
        jobsChanged_.notify_all();
    }
    DoPieces(job);
    if (helped) {
        std::unique_lock<std::mutex> lock(mutex_);
        // A helper may already have removed the job. Once it is off the queue no new helper can
        // find it, so Helping can only fall.
        const auto it = std::find(jobs_.begin(), jobs_.end(), &job);
        if (it != jobs_.end()) {
            jobs_.erase(it);
        }
        job.HelpersLeft.wait(lock, [&job] { return job.Helping == 0; });
    }
    return !job.Failed.load();
}

} // namespace tv::standin
