// Runs the built tarnvault tool as a script would: arguments, standard input
// from a text, standard output and error captured, no terminal.
#pragma once

#include "support/process/test_users.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

struct ToolResult {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

struct ToolOptions {
    std::optional<std::filesystem::path> WorkingDir;
    // Linux only: the device folder the tool looks in for the driver.
    std::optional<std::filesystem::path> DeviceDir;
    // Linux only: a limit on the size of files the tool may write.
    std::optional<unsigned long> FileSizeLimit;
    // Linux only: standard descriptors (0, 1, 2) closed when the tool starts;
    // what it writes to a closed one is lost.
    std::vector<int> Closed;
    // Linux only: when the tests run as root, the tool runs as this user (its
    // primary group, its own supplementary group) instead, so that file
    // permissions hold for it; it runs from a copy that user may reach.
    std::optional<TestUser> User;
    // Linux only: standard input is /dev/null rather than the input text.
    bool NullInput = false;
    // Linux only: variables set in the tool's environment (TARNVAULT_ASKPASS is
    // set empty unless given here).
    std::vector<std::pair<std::string, std::string>> Environment;
};

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const ToolOptions& options = {});

// A path as the tool takes it on the command line (UTF-8).
std::string ToolArg(const std::filesystem::path& p);

// The built tool's own path.
std::filesystem::path ToolBinary();

} // namespace tv::test
