// Internal plumbing shared by the files of the Linux platform layer: the
// hooks through which each call reports to the test controls, errno
// translation and the small helpers several files need.
#pragma once

#include "../../base/utf8.h"
#include "test_controls.h"
#include "win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tv::platform {

// What an armed test control asks of the call being made now.
struct Fault {
    bool fail = false;
    bool shorten = false;
    uint32_t bytes = 0; // with shorten: the most the call may transfer
};

// The test controls (test_controls.cpp) are compiled only into the build of
// the layer that the tests link, which defines TV_TEST_CONTROLS. In the
// shipped library every hook below is an empty inline function, so its calls
// go straight through: no lock, no counts, no logs.
#if defined(TV_TEST_CONTROLS)
inline constexpr bool TestControlsBuilt = true;

// Counts one call of op and says whether a fault was armed for it.
Fault NextCall(tv::testcontrols::Op op);
void BlockAllocated();
// Called before the block goes back to the system, while it still holds
// what the caller left in it.
void BlockFreed(const void* data, size_t size);
void LockCalled(bool lock, const void* address, size_t size);
void Notified(const tv::testcontrols::Notification& notification);
// True with the fixed value while the performance counter is fixed.
bool FixedPerformanceCounter(int64_t& value);
bool ShareMarksSkipped();
void ReleaseControls();
#else
inline constexpr bool TestControlsBuilt = false;

inline Fault NextCall(tv::testcontrols::Op) {
    return Fault{};
}
inline void BlockAllocated() {}
inline void BlockFreed(const void*, size_t) {}
inline void LockCalled(bool, const void*, size_t) {}
inline void Notified(const tv::testcontrols::Notification&) {}
inline bool FixedPerformanceCounter(int64_t&) {
    return false;
}
inline bool ShareMarksSkipped() {
    return false;
}
inline void ReleaseControls() {}
#endif

// Windows' error for a failed POSIX call.
DWORD ErrorFromErrno(int error);
// Sets the thread's last error to `error` and returns `result`, so a failing
// path can end in one statement.
template <class T> T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

// A NUL-terminated UTF-16 path to UTF-8; false on an unpaired surrogate.
inline bool Utf16ToUtf8(const char16_t* text, std::string& out) {
    return ::Utf16ToUtf8(std::u16string_view(text), out);
}

// Opens the device NAME of a "\\.\NAME" path; sets the last error on failure.
HANDLE OpenDevice(const std::string& name);

// A process-wide table of the layer: made on first use and freed by Release,
// which the shared object's unload calls, so that loading and unloading the
// library again and again leaks nothing. It has no destructor of its own: a
// table must outlive static destruction, since the unload entry still closes
// handles after that. A call after Release makes a fresh table.
template <class T> class LayerState {
  public:
    T& Get() {
        T* state = state_.load(std::memory_order_acquire);
        if (state == nullptr) {
            T* made = new T;
            if (state_.compare_exchange_strong(state, made, std::memory_order_acq_rel)) {
                state = made;
            } else {
                delete made; // another thread made it first
            }
        }
        return *state;
    }
    void Release() { delete state_.exchange(nullptr, std::memory_order_acq_rel); }

  private:
    std::atomic<T*> state_{nullptr};
};
static_assert(std::is_trivially_destructible_v<LayerState<int>>,
              "layer tables are never destroyed by static destruction");

// Frees every table of the layer (handles, locked pages, test controls); the
// unload entry calls it last. Open handles are closed with their table.
void ReleaseLayerState();
void ReleaseHandleTable();
void ReleaseLockedPages();

} // namespace tv::platform
