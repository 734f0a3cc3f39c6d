// The stand-in's command line: its options, --help and --version.
#pragma once

#include <cstdint>
#include <string>

namespace tv::standin::program {

#if defined(TV_STANDIN_TEST_CONTROLS)
constexpr bool TestBuild = true;
#else
constexpr bool TestBuild = false;
#endif

struct Options {
    std::string Dir;
    std::string Drives; // empty: none served
    std::string Group = "tarnvault";
    uint32_t LettersPerUser = 8;
    int StopSeconds = 30;
    bool RecordRequests = false;
};

// -1: go on; otherwise the exit code.
int ParseArguments(int argc, char** argv, Options* options);

} // namespace tv::standin::program
