#include "making/sector_batches.h"

#include "base/wipe.h"
#include "format/data_area.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tv::cli {

namespace {

constexpr size_t BatchBytes = BatchSectors * VaultSectorSize;
// Batches made ahead of the write, beyond one for each maker: enough that
// no maker waits for the writer while the disk keeps up.
constexpr size_t SpareSlots = 2;

// One run of batches: the makers take batch numbers in order and make each
// into slot number % slots; the writer writes them in order, and a slot is
// free again once its batch is written.
struct Batches {
    const VaultCipherContext* Context = nullptr;
    uint64_t First = 0; // sectors
    uint64_t End = 0;
    uint64_t Count = 0; // batches
    size_t Slots = 0;
    std::unique_ptr<uint8_t[]> Memory;
    std::unique_ptr<uint64_t[]> Made; // per slot: the batch made in it, plus 1; 0 for none

    std::mutex Lock;
    std::condition_variable Changed;
    uint64_t NextToMake = 0; // under Lock
    uint64_t Written = 0;    // under Lock: batches written, their slots free
    bool Abandoned = false;  // under Lock
};

uint8_t* SlotBytes(Batches& run, uint64_t batch) {
    return run.Memory.get() + size_t(batch % run.Slots) * BatchBytes;
}

// The batch's sectors and their count.
uint64_t BatchStart(const Batches& run, uint64_t batch) {
    return run.First + batch * BatchSectors;
}
size_t BatchLength(const Batches& run, uint64_t batch) {
    return size_t(std::min<uint64_t>(BatchSectors, run.End - BatchStart(run, batch)));
}

void MakeBatch(Batches& run, uint64_t batch) {
    MakeZeroSectors(SlotBytes(run, batch), BatchStart(run, batch), BatchLength(run, batch),
                    run.Context);
}

void MakeBatches(Batches* run) {
    std::unique_lock<std::mutex> lock(run->Lock);
    for (;;) {
        run->Changed.wait(lock, [run] {
            return run->Abandoned || run->NextToMake >= run->Count ||
                   run->NextToMake < run->Written + run->Slots;
        });
        if (run->Abandoned || run->NextToMake >= run->Count) {
            break;
        }
        const uint64_t batch = run->NextToMake++;
        lock.unlock();
        MakeBatch(*run, batch);
        lock.lock();
        run->Made[batch % run->Slots] = batch + 1;
        run->Changed.notify_all();
    }
    lock.unlock();
    WipeStackBelow(); // round keys the block loop spilled
}

// Sets up the run's slots for the makers it may have; false without memory.
bool Prepare(Batches& run, const VaultCipherContext* context, uint64_t first, uint64_t end,
             unsigned makers) {
    run.Context = context;
    run.First = first;
    run.End = end;
    run.Count = (end - first + BatchSectors - 1) / BatchSectors;
    run.Slots = size_t(std::min<uint64_t>(makers + SpareSlots, std::max<uint64_t>(run.Count, 1)));
    run.Memory.reset(new (std::nothrow) uint8_t[run.Slots * BatchBytes]);
    run.Made.reset(new (std::nothrow) uint64_t[run.Slots]());
    return run.Memory && run.Made;
}

unsigned MachineCores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Starts up to `wanted` makers (fewer when the system gives fewer: with none
// the writer makes each batch itself).
std::vector<std::thread> StartMakers(Batches& run, unsigned wanted) {
    std::vector<std::thread> makers;
    for (unsigned i = 0; i < wanted && i < run.Count; ++i) {
        try {
            makers.emplace_back(MakeBatches, &run);
        } catch (const std::system_error&) {
            break;
        }
    }
    return makers;
}

void StopMakers(Batches& run, std::vector<std::thread>& makers) {
    {
        std::lock_guard<std::mutex> lock(run.Lock);
        run.Abandoned = true;
    }
    run.Changed.notify_all();
    for (std::thread& maker : makers) {
        maker.join();
    }
}

// Hands each batch in order to `take` (false stops the run) once it is made;
// false when a take failed or `stop` was set.
template <typename Take>
bool RunBatches(Batches& run, std::vector<std::thread>& makers, const std::atomic<int>* stop,
                Take take) {
    bool ok = true;
    for (uint64_t batch = 0; batch < run.Count && ok; ++batch) {
        if (stop != nullptr && stop->load() != 0) {
            ok = false;
            break;
        }
        if (makers.empty()) {
            MakeBatch(run, batch);
        } else {
            std::unique_lock<std::mutex> lock(run.Lock);
            run.Changed.wait(lock, [&] { return run.Made[batch % run.Slots] == batch + 1; });
        }
        ok = take(SlotBytes(run, batch), BatchLength(run, batch), BatchStart(run, batch));
        {
            std::lock_guard<std::mutex> lock(run.Lock);
            run.Written = batch + 1;
        }
        run.Changed.notify_all();
    }
    StopMakers(run, makers);
    if (makers.empty()) {
        WipeStackBelow();
    }
    return ok;
}

} // namespace

bool WriteNewSectors(const VaultFile& file, uint64_t first, uint64_t end,
                     const VaultCipherContext* context, const std::atomic<int>* stop) {
    if (first >= end) {
        return true;
    }
    Batches run;
    const unsigned cores = MachineCores();
    if (!Prepare(run, context, first, end, cores)) {
        return false;
    }
    std::vector<std::thread> makers = StartMakers(run, cores);
    return RunBatches(run, makers, stop, [&](const uint8_t* bytes, size_t sectors, uint64_t at) {
        return WriteVaultFileAt(file, bytes, sectors * VaultSectorSize, VaultSectorOffset(at));
    });
}

double SectorMakingRate(const VaultCipherContext* context, double seconds, unsigned& threads) {
    using Clock = std::chrono::steady_clock;
    // Runs of 256 MiB, as many as the time takes.
    constexpr uint64_t RunSectors = 256 * BatchSectors;
    const unsigned cores = MachineCores();
    threads = cores;
    const auto start = Clock::now();
    double made = 0;
    double spent = 0;
    uint64_t first = 0;
    do {
        Batches run;
        if (!Prepare(run, context, first, first + RunSectors, cores)) {
            return 0;
        }
        std::vector<std::thread> makers = StartMakers(run, cores);
        threads = std::max(1u, unsigned(makers.size()));
        RunBatches(run, makers, nullptr, [](const uint8_t*, size_t, uint64_t) { return true; });
        made += double(RunSectors * VaultSectorSize);
        first += RunSectors;
        spent = std::chrono::duration<double>(Clock::now() - start).count();
    } while (spent < seconds);
    return made / spent;
}

} // namespace tv::cli
