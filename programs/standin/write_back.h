// What lets the served disk answer a write before it reaches the vault
// file, as a disk with a write cache does: the sectors a write changes are
// held until they are written, so a read or another write of them waits;
// a flush waits for every write answered before it. A write that fails
// after its answer makes every later flush fail.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tv::standin {

// Sectors [first, end) that a write is changing.
class SectorLocks {
  public:
    // Waits until no held range overlaps [first, end), then holds it.
    void Lock(uint64_t first, uint64_t end);
    void Unlock(uint64_t first, uint64_t end);
    // Waits until no held range overlaps [first, end).
    void AwaitFree(uint64_t first, uint64_t end);

  private:
    struct Range {
        uint64_t First, End;
    };
    bool Overlaps(uint64_t first, uint64_t end) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Range> held_;
};

// The writes answered but not yet in the vault file.
class AnsweredWrites {
  public:
    // Counts a write in before it is answered; while a flush drains, new
    // writes wait, so that a stream of them never holds a flush up.
    void Begin();
    // Counts it out once written; written false when it failed. True for
    // the first failure only, so that it is said once.
    bool End(bool written);
    // Waits until every write counted in before the call has ended: false
    // when any write has ever failed.
    bool Drain();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    uint32_t pending_ = 0;
    uint32_t draining_ = 0;
    bool failed_ = false;
};

} // namespace tv::standin
