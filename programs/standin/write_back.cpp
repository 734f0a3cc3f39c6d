/*
 * Makes threads wait for each other over writes still on their way, one class by sector range, the
 * other by count. Each guards its state with one mutex and has one condition variable. Whoever
 * releases a range or lowers a count wakes all waiters, since they wait for different things and
 * each tests its own condition again.
 */
#include "write_back.h"

#include <algorithm>

namespace tv::standin {

// Ends are exclusive: [0, 8) and [8, 16) do not overlap, [0, 8) and [7, 9) do. The caller holds
// mutex_.
bool SectorLocks::Overlaps(uint64_t first, uint64_t end) const {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Range& range) { return first < range.End && range.First < end; });
}

void SectorLocks::Lock(uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !Overlaps(first, end); });
    held_.push_back({first, end});
}

void SectorLocks::Unlock(uint64_t first, uint64_t end) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find_if(held_.begin(), held_.end(), [&](const Range& range) {
            return range.First == first && range.End == end;
        });
        // The range must be held exactly as it was given to Lock: erasing end() is undefined.
        held_.erase(it);
    }
    changed_.notify_all();
}

void SectorLocks::AwaitFree(uint64_t first, uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !Overlaps(first, end); });
}

void AnsweredWrites::Begin() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return draining_ == 0; });
    ++pending_;
}

bool AnsweredWrites::End(bool written) {
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
        first = !written && !failed_;
        failed_ = failed_ || !written;
    }
    changed_.notify_all();
    return first;
}

bool AnsweredWrites::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A count, not a flag: flushes can overlap, and Begin waits for the last of them.
    ++draining_;
    changed_.wait(lock, [&] { return pending_ == 0; });
    --draining_;
    const bool written = !failed_;
    lock.unlock();
    changed_.notify_all();
    return written;
}

} // namespace tv::standin
