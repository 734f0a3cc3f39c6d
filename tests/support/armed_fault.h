// Linux only: one fault to arm through the platform layer's test controls,
// as the rows of the tests' fault tables give it.
#pragma once

#ifndef _WIN32

#include "platform/posix/test_controls.h"

#include <cstdint>

namespace tvt {

// The nth call of op from now fails, or, with shortenTo set, transfers only
// that many bytes and still succeeds.
struct ArmedFault {
    static constexpr int64_t Fails = -1;
    tvtest::Op op;
    uint32_t nth;
    int64_t shortenTo = Fails;
};

// Clears every control and arms this one fault.
inline void Arm(const ArmedFault& fault) {
    tvtest::ResetControls();
    if (fault.shortenTo < 0) {
        tvtest::FailNth(fault.op, fault.nth);
    } else {
        tvtest::ShortenNth(fault.op, fault.nth, uint32_t(fault.shortenTo));
    }
}

} // namespace tvt

#endif
