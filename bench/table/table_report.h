// The table itself: each row's operation, our figure beside the reference's,
// their ratio and the goal it is held to; printed, and as JSON if asked.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace tv::bench {

enum class Show { Nanoseconds, Milliseconds, Seconds, MegabytesPerSecond };

struct Row {
    std::string operation;
    std::string oursLabel;
    double ours; // seconds
    std::string referenceLabel;
    double reference; // seconds
    Show show;
    double target; // largest ratio allowed; 0 when the row has none
    size_t bytes;  // for throughput rows
};

// Prints the table and the peak resident sets (KiB by vault size) to
// standard output; with a file name, writes them and every median to it as
// JSON too.
void PrintTable(const std::vector<Row>& rows, const std::map<std::string, long>& peakRss,
                bool quick, const std::string& json);

} // namespace tv::bench
