// Programs a test runs as another user run from a copy in a work folder
// every user may enter: the build tree itself may lie under a folder only
// its owner may enter (a clone in /root, or in a 0700 home). Linux only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tv::test {

// The words that run a copy of program, with the shared library it loads
// beside it, as any user: "/usr/bin/env LD_LIBRARY_PATH=<folder> <folder>/<name>".
// Each program is copied once per test process, into a folder of the
// process's own (mode 0755) that goes when the process ends.
std::vector<std::string> ReachableCommand(const std::filesystem::path& program);

} // namespace tv::test
