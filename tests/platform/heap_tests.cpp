// The process heap and memory locking.
#include "platform_test.h"
#include "support/decode/vault_numbers.h"

#include <unistd.h>

#include <cstring>

namespace tv::test {
namespace {

// Checks the heap's fill, alignment and bookkeeping, and the answers to locking and unlocking
// memory. The heap tests allocate and free through the process heap, then compare block contents,
// the live count and the log of freed bytes. The locking test reads back the log of its own calls.
// Both logs start empty because the fixture resets the controls.
TEST_F(PlatformTest, ZeroFillIsHonouredEvenOnReusedMemory) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    for (size_t size :
         {size_t(1), size_t(tv::test::HeaderLength), size_t(4096), tv::test::MountRecordBytes}) {
        void* dirty = HeapAlloc(heap, 0, size);
        ASSERT_NE(dirty, nullptr);
        EXPECT_EQ(static_cast<uint8_t*>(dirty)[size - 1], 0xA5) << "unzeroed blocks are filled";
        // Dirties the block before freeing it, so that a reused block handed out without clearing
        // would show 0xFF.
        std::memset(dirty, 0xFF, size);
        ASSERT_TRUE(HeapFree(heap, 0, dirty));
        auto* zeroed = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, size));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
        EXPECT_EQ(std::vector<uint8_t>(zeroed, zeroed + size), std::vector<uint8_t>(size, 0));
        ASSERT_TRUE(HeapFree(heap, 0, zeroed));
    }
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST_F(PlatformTest, LiveBlocksAndTheBytesOfFreedBlocks) {
    HANDLE heap = GetProcessHeap();
    // A baseline, since blocks from elsewhere may already be live; only differences are compared.
    size_t live = tv::testcontrols::LiveHeapBlocks();
    auto* a = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 3));
    // A request for zero bytes still yields a block that is not null, counts as live and must be
    // freed.
    auto* b = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 0));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), live + 2);

    a[0] = 'k';
    a[1] = 'e';
    a[2] = 'y';
    ASSERT_TRUE(HeapFree(heap, 0, a)); // not recorded yet
    tv::testcontrols::RecordFreedBlocks(true);
    auto* c = static_cast<uint8_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4));
    std::memcpy(c, "pass", 4);
    ASSERT_TRUE(HeapFree(heap, 0, c));
    ASSERT_TRUE(HeapFree(heap, 0, b));
    EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), live);

    auto freed = tv::testcontrols::FreedBlocks();
    ASSERT_EQ(freed.size(), 2u);
    // The log keeps the order of freeing, c before b. The block a is absent because it was freed
    // before recording began.
    EXPECT_EQ(freed[0], (std::vector<uint8_t>{'p', 'a', 's', 's'}));
    EXPECT_TRUE(freed[1].empty());
    tv::testcontrols::ResetControls();
    EXPECT_TRUE(tv::testcontrols::FreedBlocks().empty());
}

TEST_F(PlatformTest, MemoryLocksAreRecordedAndAnsweredAsWindowsDoes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<uint8_t> region(3 * page);
    // Starts in the middle of a page: the log must hold the address and size as passed, not
    // rounded to pages.
    uint8_t* inside = region.data() + page / 2;
    EXPECT_TRUE(VirtualLock(inside, 100));
    EXPECT_TRUE(VirtualUnlock(inside, 100));
    // Not locked (any more): Windows answers ERROR_NOT_LOCKED.
    EXPECT_FALSE(VirtualUnlock(inside, 100));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

    auto calls = tv::testcontrols::LockCalls();
    // The refused second unlock is logged too.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].lock);
    EXPECT_FALSE(calls[1].lock);
    EXPECT_FALSE(calls[2].lock);
    for (const auto& call : calls) {
        EXPECT_EQ(call.address, inside);
        EXPECT_EQ(call.size, 100u);
    }
}

} // namespace
} // namespace tv::test
