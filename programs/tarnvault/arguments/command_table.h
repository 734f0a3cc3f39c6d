// The tool's one table of commands and options. Parsing, `--help` and every
// usage message are made from it, so a new command or option is one entry
// here and one field in Arguments.
#pragma once

#include "arguments.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

enum class OptionScope {
    Command,    // taken by the commands that list it, and shown under each
    Shared,     // taken by the commands that list it, shown under "Options"
    Everywhere, // taken by every command, shown under "Options"
};

struct OptionSpec {
    const char* Long;  // "--size"
    const char* Short; // "-q", or nullptr
    const char* Value; // the value's name ("SIZE"), or nullptr for a flag
    // Where the option lands: a flag sets Flag, an option with a value Setting.
    bool Arguments::*Flag;
    std::optional<std::string> Arguments::*Setting;
    // Its help, lines split by '\n'; nullptr when the command's own line
    // says it all.
    const char* Help;
    OptionScope Scope;
};

// An option a command takes, with its text for that command (nullptr: the
// option's own).
struct OptionUse {
    const char* Name; // its long name
    const char* Help;
};

struct CommandSpec {
    const char* Name;
    // The operands (and any option it needs) as the usage shows them: "PATH --size SIZE".
    const char* Synopsis;
    // The operands in words, for the usage message: "one path".
    const char* Takes;
    size_t MinOperands;
    size_t MaxOperands;
    // The options it takes besides -q/--quiet, in the order its usage line
    // shows them.
    std::vector<OptionUse> Options;
    // What it does, lines split by '\n'.
    const char* Help;
    int (*Run)(const Arguments&);
};

const std::vector<OptionSpec>& OptionTable();
const std::vector<CommandSpec>& CommandTable();

// The entry for a name as given ("-q" or "--quiet"), or nullptr.
const OptionSpec* FindOption(const std::string& name);
// The entry for a command, or nullptr.
const CommandSpec* FindCommand(const std::string& name);

// "create takes one path: tarnvault create PATH --size SIZE".
std::string UsageSentence(const CommandSpec& command);
// The whole `--help` text.
std::string HelpText();
// `COMMAND --help`: that command's usage line (every option it takes),
// what it does, its options with their texts for it, and the exit codes.
std::string CommandHelpText(const CommandSpec& command);
// The usage line's tail: "create PATH --size SIZE [--filesystem TYPE] ...".
std::string CommandUsage(const CommandSpec& command);

// The commands the table runs, one file of commands/ for each family. Each
// returns the process's exit code.
int RunCreate(const Arguments& args);
int RunInfo(const Arguments& args);
int RunPasswd(const Arguments& args);
int RunMount(const Arguments& args);
int RunDismount(const Arguments& args);
int RunStatus(const Arguments& args);
int RunWhich(const Arguments& args);
int RunList(const Arguments& args);
int RunHeaderBackup(const Arguments& args);
int RunHeaderRestore(const Arguments& args);
int RunCheck(const Arguments& args);
int RunBenchmark(const Arguments& args);
int RunResize(const Arguments& args);

} // namespace tv::cli
