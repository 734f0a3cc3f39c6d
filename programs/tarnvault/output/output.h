// Output shared by the commands: results on standard output unless quiet,
// failures on standard error always (and, with --json, as an object too).
#pragma once

#include "arguments/arguments.h"
#include "sentences.h"

#include <string>

namespace tv::cli {

void Say(const Arguments& args, const std::string& line);
int Fail(const Arguments& args, const Outcome& outcome);
// "tarnvault: warning: ..." on standard error, unless quiet.
void Warn(const Arguments& args, const std::string& sentence);
// Bad usage: the sentence and a pointer to --help.
int UsageFailure(const Arguments& args, const std::string& sentence);

} // namespace tv::cli
