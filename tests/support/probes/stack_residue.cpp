#ifndef _WIN32

#include "support/probes/stack_residue.h"

#include <gtest/gtest.h>
#include <valgrind/memcheck.h>

#include <alloca.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
#include <thread>

namespace tv::test {
namespace {

constexpr size_t kStackBytes = size_t(1) << 20;
// The thread's exit path runs from the frames above the entry function and
// would overwrite what the call left near them: the call runs this far below.
constexpr size_t kExitRoom = 64 * 1024;
constexpr uint8_t kPattern = 0x5A;
constexpr size_t kWindow = 16;

void* Entry(void* argument) {
    volatile size_t room = kExitRoom;
    void* gap = alloca(room);
    __asm__ __volatile__("" : : "r"(gap) : "memory");
    (*static_cast<const std::function<void()>*>(argument))();
    __asm__ __volatile__("" : : "r"(gap) : "memory"); // the gap lives across the call
    return nullptr;
}

// A stack left by a finished thread: AddressSanitizer may still hold its
// frames' red zones, and memcheck holds everything below the last stack
// pointer undefined, though the bytes are there to read.
__attribute__((no_sanitize("address"))) void CopyStack(const uint8_t* stack,
                                                       std::vector<uint8_t>& out) {
    VALGRIND_MAKE_MEM_DEFINED(stack, kStackBytes);
    out.resize(kStackBytes);
    for (size_t i = 0; i < kStackBytes; ++i) {
        out[i] = stack[i];
    }
}

} // namespace

const char* StackScanBlindness() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer keeps the frames on its own fake stacks, not on the thread's stack";
#endif
#endif
    return nullptr;
}

std::vector<uint8_t> StackLeftBy(const std::function<void()>& call) {
    call();
    std::thread(call).join();
    void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        ADD_FAILURE() << "no memory for an owned stack";
        return {};
    }
    std::memset(stack, kPattern, kStackBytes);
    std::vector<uint8_t> left;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStackBytes);
    pthread_t thread;
    const int started =
        pthread_create(&thread, &attributes, Entry, const_cast<std::function<void()>*>(&call));
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        ADD_FAILURE() << "pthread_create on an owned stack: " << std::strerror(started);
    } else {
        pthread_join(thread, nullptr);
        CopyStack(static_cast<const uint8_t*>(stack), left);
    }
    munmap(stack, kStackBytes);
    return left;
}

std::vector<std::string> Residue(const std::vector<uint8_t>& memory,
                                 const std::vector<Secret>& secrets) {
    std::vector<std::string> found;
    for (const Secret& secret : secrets) {
        const size_t window = secret.Bytes.size() < kWindow ? secret.Bytes.size() : kWindow;
        // Each copy once: where its first byte would lie, and its bytes seen.
        std::map<int64_t, std::pair<size_t, size_t>> copies;
        for (size_t first = 0; window != 0 && first + window <= secret.Bytes.size(); ++first) {
            const uint8_t* const needle = secret.Bytes.data() + first;
            const uint8_t* at = memory.data();
            const uint8_t* const end = memory.data() + memory.size();
            while (const void* hit = memmem(at, size_t(end - at), needle, window)) {
                const int64_t origin =
                    int64_t(static_cast<const uint8_t*>(hit) - memory.data()) - int64_t(first);
                auto [place, fresh] = copies.try_emplace(origin, first, first + window - 1);
                if (!fresh) {
                    place->second.second = first + window - 1;
                }
                at = static_cast<const uint8_t*>(hit) + 1;
            }
        }
        for (const auto& [origin, bytes] : copies) {
            found.push_back(secret.Name + " bytes " + std::to_string(bytes.first) + ".." +
                            std::to_string(bytes.second) + " at " +
                            std::to_string(origin + int64_t(bytes.first)));
        }
    }
    return found;
}

std::vector<uint8_t> WordsSwapped(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = bytes;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        for (size_t k = 0; k < 4; ++k) {
            out[i + k] = bytes[i + 3 - k];
        }
    }
    return out;
}

} // namespace tv::test

#endif
