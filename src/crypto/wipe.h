// Wiping secrets, and a scope guard that runs clean-up on every path out.
#pragma once

#include <cstddef>
#include <utility>

// Zero a region, then zero it again byte by byte, in a way that the
// optimiser cannot drop even when the memory is freed right after.
void Wipe(void* region, size_t length);

// Wipes the stretch of stack just below the caller's frame, where the
// functions it has called and returned from kept the registers they spilled
// and saved: compiler temporaries that no buffer of ours names.
void WipeStackBelow();

template <class F> class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};
