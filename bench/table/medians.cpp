/*
 * Runs Google Benchmark in this process with a collector in place of its usual printed report. The
 * collector fills the shared Medians map, which Median reads once RunBenchmarks has returned.
 */
#include "medians.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

namespace tv::bench {

std::map<std::string, double> Medians;

namespace {

class MedianCollector : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregates exist only for repeated benchmarks, so one run a single time leaves no
            // median.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The bare function name carries no suffix such as "/repeats:3". The time is in
                // the row's display unit, so 250 ms is divided by 1000 to give 0.25 s.
                Medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            } else if (run.error_occurred) {
                std::fprintf(stderr, "bench_table: %s: %s\n", run.run_name.function_name.c_str(),
                             run.error_message.c_str());
            }
        }
    }
};

} // namespace

double Median(const std::string& name) {
    const auto it = Medians.find(name);
    return it == Medians.end() ? NAN : it->second;
}

int RunBenchmarks(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    int argc = int(argv.size());
    argv.push_back(nullptr);
    benchmark::Initialize(&argc, argv.data());
    if (benchmark::ReportUnrecognizedArguments(argc, argv.data())) {
        return 2;
    }
    MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    return 0;
}

} // namespace tv::bench
