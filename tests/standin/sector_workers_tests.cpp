// The served disk's read helpers: every piece of every job runs once,
// whichever thread takes it, while several callers run jobs at once; a
// failed piece fails its own job only; a pool without helpers still works.
#include "sector_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

struct CountedJob {
    std::vector<std::atomic<int>> Runs;
    size_t FailingPiece; // pieces at or past the end never fail
    std::mutex ThreadsMutex;
    std::set<std::thread::id> Threads;

    CountedJob(size_t pieces, size_t failing) : Runs(pieces), FailingPiece(failing) {}
};

bool CountPiece(void* context, size_t piece) {
    CountedJob& job = *static_cast<CountedJob*>(context);
    job.Runs[piece].fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(job.ThreadsMutex);
        job.Threads.insert(std::this_thread::get_id());
    }
    // Long enough for a helper to wake and take a piece of most jobs.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return piece != job.FailingPiece;
}

TEST(SectorWorkersTest, EveryPieceRunsOnceWhileCallersRace) {
    tv::standin::SectorWorkers workers;
    workers.Start(3);
    constexpr int Callers = 6;
    constexpr int JobsEach = 200;
    std::atomic<int> wrong{0};
    std::atomic<bool> sawHelper{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < Callers; ++c) {
        callers.emplace_back([&, c] {
            for (int j = 0; j < JobsEach; ++j) {
                const size_t pieces = 1 + size_t(j % 9);
                // Every third job of every other caller fails one piece.
                const size_t failing = (c % 2 == 0 && j % 3 == 0) ? size_t(j) % pieces : pieces;
                CountedJob job(pieces, failing);
                const bool ok = workers.Run(pieces, CountPiece, &job);
                // Once one piece failed, the rest may be skipped, never run twice.
                for (size_t p = 0; p < pieces; ++p) {
                    const int runs = job.Runs[p].load();
                    if (runs > 1 || (failing == pieces && runs != 1)) {
                        ++wrong;
                    }
                }
                if (ok != (failing == pieces)) {
                    ++wrong;
                }
                if (job.Threads.size() > 1) {
                    sawHelper = true;
                }
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(sawHelper.load()) << "no job was ever helped";
    workers.Stop();
}

TEST(SectorWorkersTest, WithoutHelpersTheCallerDoesEveryPiece) {
    for (const bool started : {false, true}) {
        tv::standin::SectorWorkers workers;
        if (started) {
            workers.Start(0);
        }
        CountedJob job(5, 5);
        EXPECT_TRUE(workers.Run(5, CountPiece, &job));
        for (const auto& runs : job.Runs) {
            EXPECT_EQ(runs.load(), 1);
        }
        EXPECT_EQ(job.Threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
}

} // namespace
