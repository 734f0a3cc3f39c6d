// Linux only: one fault to arm through the platform layer's test controls,
// as the rows of the tests' fault tables give it.
#pragma once

#ifndef _WIN32

#include "platform/posix/test_controls.h"

#include <cstdint>

namespace tv::test {

// The nth call of op from now fails, or, with shortenTo set, transfers only
// that many bytes and still succeeds.
struct ArmedFault {
    static constexpr int64_t Fails = -1;
    tv::testcontrols::Op op;
    uint32_t nth;
    int64_t shortenTo = Fails;
};

// Clears every control and arms this one fault.
inline void Arm(const ArmedFault& fault) {
    tv::testcontrols::ResetControls();
    if (fault.shortenTo < 0) {
        tv::testcontrols::FailNth(fault.op, fault.nth);
    } else {
        tv::testcontrols::ShortenNth(fault.op, fault.nth, uint32_t(fault.shortenTo));
    }
}

} // namespace tv::test

#endif
