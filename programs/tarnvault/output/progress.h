// The progress of a long call that writes one file: a bar with percent,
// throughput and time left on a terminal, read from how much of the file the
// file system holds; a spinner when that tells nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tv::cli {

struct Progress {
    uint32_t Status;
    double Seconds;
};

// Runs `work` on a second thread. With `show`, draws on standard error until
// it returns, then clears the line.
Progress RunWithProgress(const std::u16string& file, uint64_t fileBytes, bool show,
                         const std::function<uint32_t()>& work);

// One line of the bar, at most `columns` wide.
std::string ProgressFrame(uint64_t done, uint64_t total, double seconds, int columns);
std::string SpinnerFrame(unsigned tick, double seconds);
// "12.3 MiB/s".
std::string Rate(uint64_t bytes, double seconds);

} // namespace tv::cli
