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

// Where a helper program lies: the first of the system's program folders
// (ProgramFolders, in order) that holds it as an executable file; empty
// when none does. Never the caller's PATH: an ordinary user's has no sbin
// folder, and a PATH is the caller's to point anywhere.
std::string ProgramPath(const std::string& name);
extern const char* const ProgramFolders[6];

// The Debian package that ships a helper: "e2fsprogs" for mkfs.ext4.
std::string ProgramPackage(const std::string& name);

// The helpers of names that are not installed, as a sentence ("mkfs.exfat
// (Debian package exfatprogs) is not installed"); empty when all are.
std::string MissingPrograms(const std::vector<std::string>& names);

// Runs a program (a bare name is looked for with ProgramPath) and waits
// for it; one that is not installed fails to start with ENOENT. Its standard output is
// thrown away unless keepOutput, in which case it joins Errors. What a
// program that goes into the background leaves open is not waited for.
ProgramRun RunProgram(const std::vector<std::string>& words, bool keepOutput = false);

// The last lines of a program's words, trimmed, each line joined by "; ",
// at most `bytes` long: to quote its advice in one sentence.
std::string QuotedAdvice(const std::string& errors, size_t bytes = 400);

} // namespace tv::linuxmount
