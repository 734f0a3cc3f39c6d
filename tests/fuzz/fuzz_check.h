// What a fuzz target does when the library breaks a rule: say which, and
// abort, so that libFuzzer keeps the input that did it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void FuzzFail(const char* what, const char* where) {
    std::fprintf(stderr, "fuzz check failed: %s (%s)\n", what, where);
    std::abort();
}

#define TV_FUZZ_TEXT2(x) #x
#define TV_FUZZ_TEXT(x) TV_FUZZ_TEXT2(x)
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            FuzzFail(#condition, __FILE__ ":" TV_FUZZ_TEXT(__LINE__));                             \
        }                                                                                          \
    } while (0)

// memcmp that takes empty ranges (whose pointers may be null).
inline bool SameBytes(const void* a, const void* b, size_t length) {
    return length == 0 || std::memcmp(a, b, length) == 0;
}
