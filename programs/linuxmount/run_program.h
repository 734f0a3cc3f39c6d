// Running a helper program (fuse2fs, mkfs, e2fsck, ...) with an argument
// vector, never through a shell, and keeping what it said on standard error
// so that its own advice can be shown.
#pragma once

#include <string>
#include <vector>

namespace tv::linuxmount {

struct ProgramRun {
    int Status = -1;    // its exit status; 128 + N after signal N; -1: not started
    int StartError = 0; // errno when it could not be started
    std::string Errors; // its standard error (and output, when kept)
};

// Runs a program found on PATH and waits for it. Its standard output is
// thrown away unless keepOutput, in which case it joins Errors. What a
// program that goes into the background leaves open is not waited for.
ProgramRun RunProgram(const std::vector<std::string>& words, bool keepOutput = false);

// The last lines of a program's words, trimmed, each line joined by "; ",
// at most `bytes` long: to quote its advice in one sentence.
std::string QuotedAdvice(const std::string& errors, size_t bytes = 400);

} // namespace tv::linuxmount
