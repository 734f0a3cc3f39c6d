// Running the registered benchmarks and keeping the median of each.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tv::bench {

// Medians by benchmark name, in seconds per iteration.
extern std::map<std::string, double> Medians;
// The median of a benchmark; NaN when it was not measured.
double Median(const std::string& name);

// Runs the registered benchmarks with Google Benchmark's arguments (the
// first is the program); the medians go to Medians. 2 for an argument it
// does not know.
int RunBenchmarks(std::vector<std::string> args);

} // namespace tv::bench
