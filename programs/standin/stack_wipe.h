// The stand-in's deeper stack wipe. The library's WipeStackBelow covers the
// frames of one derivation; the stand-in's key handling runs under frames
// that are much deeper (FUSE set-up, the served disk's request handlers), and
// what the compiler spilled there (round keys among them) stays in the
// stack's memory after the calls return, and after the thread ends (stacks
// are reused). This clears a generous stretch below the caller's frame.
#pragma once

#include <cstddef>

namespace tv::standin {

constexpr size_t StackWipeBytes = 64u << 10;

void WipeStackBelowDeeply();

} // namespace tv::standin
