// The build's vault disk driver stand-in, as a test sees it: on Linux a child
// process started for the test (StandinProcess); on Windows the kernel-mode
// stand-in that the test run started in its Wine prefix, reached through
// \\.\TARNDISK. Either way the test scripts faults and reads counters with
// the stand-in's own control codes, and starts from an empty mount table.
#pragma once

#include "standin_control.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tv::test {

// Whether the stand-in keeps the last request for LastRequest(); a mount's
// copy holds the password. The Linux stand-in forgets them unless asked; the
// kernel-mode one, a test-only driver, always keeps them.
enum class LastRequests { Forgotten, Kept };

class StandinDriver {
  public:
    explicit StandinDriver(LastRequests lastRequests = LastRequests::Forgotten);
    ~StandinDriver();
    StandinDriver(const StandinDriver&) = delete;
    StandinDriver& operator=(const StandinDriver&) = delete;

    bool FailNext(uint32_t function);
    bool SetStatus(uint32_t function, int32_t status);
    bool SetReplyByte(uint32_t function, uint32_t offset, uint8_t value);
    bool Reset();
    // Open handles leave out the test's own control handle.
    std::optional<StandinCounters> Counters();
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> LastRequest();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tv::test
