// Linux only: what a call leaves on the stack below its caller. The call runs
// on a thread whose whole stack is a buffer the test owns, filled with a
// pattern first; once the thread has ended the buffer is searched for the
// secrets the call held, which a correct path wipes before it returns.
#pragma once

#ifndef _WIN32

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tv::test {

// A secret to look for, by name, in one of the forms it may lie in memory.
struct Secret {
    std::string Name;
    std::vector<uint8_t> Bytes;
};

// Runs `call` once on this thread as a warm-up (the first call of a path has
// the dynamic linker bind its symbols, whose resolver spills the registers of
// correct code too, and makes one-time choices), then once more on a fresh
// thread with an owned, patterned stack, and returns that stack as the
// thread left it.
std::vector<uint8_t> StackLeftBy(const std::function<void()>& call);
// How many times StackLeftBy makes the call, the warm-ups included.
constexpr size_t StackLeftByCalls = 3;

// Why a stack scan cannot see this build's frames, or null when it can:
// AddressSanitizer, as the tests run it, keeps frames on fake stacks of its
// own (detect_stack_use_after_return), away from the thread's stack.
const char* StackScanBlindness();

// Every place in `memory` where 16 consecutive bytes of a secret lie (the
// whole secret when it is shorter), as "NAME bytes I..J at OFFSET"; empty
// when none does.
std::vector<std::string> Residue(const std::vector<uint8_t>& memory,
                                 const std::vector<Secret>& secrets);

// The bytes with each 32-bit word's byte order reversed: how a big-endian
// digest lies in the native words it is computed in.
std::vector<uint8_t> WordsSwapped(const std::vector<uint8_t>& bytes);

} // namespace tv::test

#endif
