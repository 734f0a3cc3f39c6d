// What lets the served disk answer writes before they are written: a flush
// waits for every write counted in before it and none counted in after it
// began, a failed write fails every later flush, and a read waits for the
// writes holding its sectors only.
#include "write_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Long enough for a thread that should wait to have run past its wait had
// it not waited; a slow machine only makes a wrong pass, never a wrong fail.
constexpr auto Moment = 100ms;

TEST(WriteBackTest, AFlushWaitsForEarlierWritesOnlyAndRemembersAFailure) {
    tv::standin::AnsweredWrites writes;
    EXPECT_TRUE(writes.Drain()); // nothing pending

    writes.Begin();
    std::atomic<bool> drained{false};
    std::atomic<bool> flushed{false};
    std::thread flush([&] {
        flushed = writes.Drain();
        drained = true;
    });
    std::this_thread::sleep_for(Moment);
    EXPECT_FALSE(drained) << "the flush did not wait for the write answered before it";

    // A write that comes while the flush waits waits for the flush, so a
    // stream of writes cannot hold it up.
    std::atomic<bool> laterBegun{false};
    std::thread later([&] {
        writes.Begin();
        laterBegun = true;
    });
    std::this_thread::sleep_for(Moment);
    EXPECT_FALSE(laterBegun);
    writes.End(true);
    flush.join();
    later.join();
    EXPECT_TRUE(drained && flushed && laterBegun);

    writes.End(false); // the later write fails
    EXPECT_FALSE(writes.Drain());
    writes.Begin();
    writes.End(true);
    EXPECT_FALSE(writes.Drain()) << "a lost write must fail every later flush";
}

TEST(WriteBackTest, AReadWaitsForTheWritesHoldingItsSectorsOnly) {
    tv::standin::SectorLocks locks;
    locks.Lock(10, 20);
    locks.AwaitFree(0, 10); // the sectors next to them are free
    locks.AwaitFree(20, 30);
    std::atomic<bool> read{false};
    std::thread reader([&] {
        locks.AwaitFree(19, 21);
        read = true;
    });
    std::this_thread::sleep_for(Moment);
    EXPECT_FALSE(read) << "a read of a held sector did not wait";
    locks.Unlock(10, 20);
    reader.join();
    EXPECT_TRUE(read);
}

} // namespace
