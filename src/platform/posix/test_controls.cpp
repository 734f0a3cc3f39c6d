// The test controls and the layer's hooks into them: armed faults, call
// counts, and the logs tests read. Built only into the layer the tests link.
#if !defined(TV_TEST_CONTROLS)
#error "the test controls belong to the tests' build of the layer alone"
#endif

#include "handles.h"
#include "layer.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Count must stay the last enumerator of Op: its value is then the number of real ops, which sizes
// the array, and it is no valid index itself.
constexpr size_t OpCount = size_t(tv::testcontrols::Op::Count);

struct OpControl {
    uint32_t failIn = 0;    // calls until the armed failure, 0 when disarmed
    uint32_t shortenIn = 0; // calls until the armed short transfer
    uint32_t shortenBytes = 0;
    uint64_t calls = 0;
};

// The mutex guards every other member, so each access below takes it first.
struct Controls {
    std::mutex lock;
    OpControl ops[OpCount];
    std::vector<std::vector<uint8_t>> freed;
    std::vector<tv::testcontrols::LockCall> locks;
    std::vector<tv::testcontrols::Notification> notifications;
    bool counterFixed = false;
    int64_t counterValue = 0;
};

tv::platform::LayerState<Controls> controls;

Controls& State() {
    return controls.Get();
}

// These three sit outside Controls so that hooks can use them without the mutex; ReleaseControls
// leaves them as they are.
std::atomic<size_t> liveBlocks{0};
std::atomic<bool> recordFreed{false};
std::atomic<bool> skipShareMarks{false};

// Counts down an armed control; true on the call it was armed for.
bool Due(uint32_t& countdown) {
    // The zero test comes first so that a disarmed countdown stays 0 instead of wrapping. Armed
    // with 2, the first call leaves 1 and returns false, the second reaches 0 and returns true,
    // and later calls find it disarmed.
    return countdown != 0 && --countdown == 0;
}

} // namespace

namespace tv::platform {

void ReleaseControls() {
    controls.Release();
}

// Both countdowns move on every call, failed ones included, so a failure and a short transfer
// armed for the same call come back together.
Fault NextCall(tv::testcontrols::Op op) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    OpControl& control = c.ops[size_t(op)];
    ++control.calls;
    Fault fault;
    fault.fail = Due(control.failIn);
    if (Due(control.shortenIn)) {
        fault.shorten = true;
        fault.bytes = control.shortenBytes;
    }
    return fault;
}

void BlockAllocated() {
    liveBlocks.fetch_add(1);
}

// Must run while the block is still readable, since the bytes are copied from it here. The live
// count drops even when recording is off.
void BlockFreed(const void* data, size_t size) {
    liveBlocks.fetch_sub(1);
    if (!recordFreed.load()) {
        return;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    // Copied before the mutex is taken, so other hooks don't wait for the allocation.
    std::vector<uint8_t> copy(bytes, bytes + size);
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.freed.push_back(std::move(copy));
}

void LockCalled(bool lock, const void* address, size_t size) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.locks.push_back({lock, address, size});
}

void Notified(const tv::testcontrols::Notification& notification) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.notifications.push_back(notification);
}

bool FixedPerformanceCounter(int64_t& value) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    // Written even when the counter isn't fixed; the caller may use it only after true.
    value = c.counterValue;
    return c.counterFixed;
}

bool ShareMarksSkipped() {
    return skipShareMarks.load();
}

} // namespace tv::platform

namespace tv::testcontrols {

void FailNth(Op op, uint32_t nth) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    // Replaces any countdown still running and leaves the call total untouched.
    c.ops[size_t(op)].failIn = nth;
}

void ShortenNth(Op op, uint32_t nth, uint32_t bytes) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.ops[size_t(op)].shortenIn = nth;
    c.ops[size_t(op)].shortenBytes = bytes;
}

uint64_t CallCount(Op op) {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.ops[size_t(op)].calls;
}

size_t LiveHeapBlocks() {
    return liveBlocks.load();
}

size_t OpenHandleCount() {
    return tv::platform::OpenHandles();
}

void RecordFreedBlocks(bool on) {
    recordFreed.store(on);
}

std::vector<std::vector<uint8_t>> FreedBlocks() {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    // The copy is made before the guard unlocks, so later frees don't change the caller's list.
    return c.freed;
}

std::vector<LockCall> LockCalls() {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.locks;
}

void SkipShareMarks(bool on) {
    skipShareMarks.store(on);
}

void FixPerformanceCounter(bool fixed, int64_t value) {
    // Flag and value change under one lock, so a reader can't pair the new flag with the old
    // value.
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    c.counterFixed = fixed;
    c.counterValue = value;
}

std::vector<Notification> Notifications() {
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.notifications;
}

void ResetControls() {
    recordFreed.store(false);
    // The live-block count isn't reset here: blocks still allocated will decrement it when freed,
    // and from 0 the unsigned count would wrap to its maximum.
    skipShareMarks.store(false);
    Controls& c = State();
    std::lock_guard<std::mutex> guard(c.lock);
    for (OpControl& control : c.ops) {
        control = OpControl{};
    }
    c.freed.clear();
    c.locks.clear();
    c.notifications.clear();
    c.counterFixed = false;
    c.counterValue = 0;
}

} // namespace tv::testcontrols
