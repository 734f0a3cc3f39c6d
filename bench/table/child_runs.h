// Rows measured in a child process: this program run again with a setting
// in its environment, its medians read back from its output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv::bench {

// Runs this program again with `setting` in its environment (and no
// OPENSSL_ia32cap of ours) and `arguments`; returns its standard output, or
// nothing when it failed.
std::optional<std::string> RunChild(const char* setting, const std::vector<std::string>& arguments);

// Lines "name seconds" from a child's output, stored under prefix + name.
void TakeChildMedians(const std::string& output, const std::string& prefix);

} // namespace tv::bench
