/*
 * Turns the words of the command line into an Arguments record, then judges whether the options
 * given fit the command. ParseArguments goes left to right and takes a known option before or
 * after the command, noting its name in Given. CheckOptions later holds those names against the
 * command's entry in Rules. Both return false with a sentence in error; after a failed parse, out
 * may be partly filled.
 */
#include "arguments.h"

#include <algorithm>
#include <cstring>

namespace cli {

namespace {

struct CommandRule {
    const char* Name;
    const char* Options; // the options it takes, each between spaces
};

// -q/--quiet applies to every command.
constexpr CommandRule Rules[] = {
    {"create", " --size --password-stdin "},
    {"info", " --json "},
    {"passwd", " --password-stdin "},
    {"mount", " --options --password-stdin "},
    {"dismount", " --force "},
    {"status", " --json "},
    {"which", " --json "},
    {"list", " --json "},
};

} // namespace

bool ParseArguments(const std::vector<std::string>& args, Arguments& out, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and counts as a plain word, like everything
        // after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (out.Command.empty()) {
                out.Command = arg;
            } else {
                out.Operands.push_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        const size_t equals = arg.find('=');
        // Long options alone split, at the first '=': "--size=1M" gives name "--size" and value
        // "1M". "-q=1" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        // Without an inline value the next word is taken, even one that starts with a dash, and
        // the ++i keeps the loop from reading it again. "--size=" counts as a value, an empty one,
        // so no word is consumed.
        auto takeValue = [&](std::optional<std::string>& into) {
            if (!value) {
                if (i + 1 >= args.size()) {
                    error = name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            into = *value;
            return true;
        };
        auto flag = [&](bool& into) {
            if (value) {
                error = name + " takes no value";
                return false;
            }
            into = true;
            return true;
        };
        bool ok = true;
        if (name == "-q" || name == "--quiet") {
            ok = flag(out.Quiet);
        } else if (name == "--json") {
            ok = flag(out.Json);
        } else if (name == "--password-stdin") {
            ok = flag(out.PasswordStdin);
        } else if (name == "--force") {
            ok = flag(out.Force);
        } else if (name == "-h" || name == "--help") {
            ok = flag(out.Help);
        } else if (name == "--version") {
            ok = flag(out.Version);
        } else if (name == "--size") {
            ok = takeValue(out.Size);
        } else if (name == "--options") {
            ok = takeValue(out.Options);
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok) {
            return false;
        }
        out.Given.push_back(name);
    }
    return true;
}

// --help and --version stand in no rule, so a caller must answer them before this check or they
// are refused.
bool CheckOptions(const Arguments& args, std::string& error) {
    const CommandRule* rule = nullptr;
    for (const CommandRule& r : Rules) {
        if (args.Command == r.Name) {
            rule = &r;
        }
    }
    if (rule == nullptr) {
        error = "unknown command " + args.Command;
        return false;
    }
    for (const std::string& name : args.Given) {
        if (name == "-q" || name == "--quiet") {
            continue;
        }
        // The added spaces make strstr match whole names: " --pass " is not found in "
        // --password-stdin ".
        if (std::strstr(rule->Options, (" " + name + " ").c_str()) == nullptr) {
            error = args.Command + " does not take " + name;
            return false;
        }
    }
    return true;
}

} // namespace cli
