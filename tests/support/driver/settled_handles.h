// The stand-in's count of open handles once the library's closes have
// reached it: a close arrives there a moment after CloseHandle returns.
#pragma once

#include "support/driver/standin_driver.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace tv::test {

// Waits (up to five seconds) until the count is `expected`; the last count seen.
inline uint32_t OpenHandlesSettled(StandinDriver& driver, uint32_t expected) {
    uint32_t open = 0;
    for (int i = 0; i < 100; ++i) {
        open = driver.Counters()->OpenHandles;
        if (open == expected) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return open;
}

} // namespace tv::test
