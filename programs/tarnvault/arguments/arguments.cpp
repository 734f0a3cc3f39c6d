/*
 * Turns the raw argument list into an Arguments value and checks it against the command table.
 * ParseArguments goes first and looks up options only; JoinSubcommand then makes one command of
 * two words such as header and backup; CheckOptions comes last, because it looks the command up by
 * its full name. A failure is a false return with one sentence in `error`.
 */
#include "arguments.h"
#include "command_table.h"

namespace tv::cli {

bool ParseArguments(const std::vector<std::string>& args, Arguments& out, std::string& error) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option, so it is an operand; after "--" even -q is one.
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
        // Only a long option is split, and at its first '=': --label=a=b has the value a=b, and
        // --size= has an empty value that still counts as one.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionSpec* option = FindOption(name);
        if (option == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        if (option->Value == nullptr) {
            if (value) {
                error = name + " takes no value";
                return false;
            }
            out.*(option->Flag) = true;
        } else {
            if (!value) {
                if (i + 1 >= args.size()) {
                    error = name + " needs a value";
                    return false;
                }
                // The next argument is taken whatever it looks like, so --key-file - gets "-"; ++i
                // keeps it from being read again as an operand.
                value = args[++i];
            }
            out.*(option->Setting) = *value;
        }
        out.Given.push_back(name);
    }
    return true;
}

bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return false;
        }
        if (arg == "--json") {
            return true;
        }
    }
    return false;
}

void JoinSubcommand(Arguments& args) {
    // The first word must not be a command itself: header with operands backup, V, F becomes
    // "header backup" with V, F, while mount keeps all its operands.
    if (FindCommand(args.Command) == nullptr && !args.Operands.empty() &&
        FindCommand(args.Command + " " + args.Operands[0]) != nullptr) {
        args.Command += " " + args.Operands[0];
        args.Operands.erase(args.Operands.begin());
    }
}

bool CheckOptions(const Arguments& args, std::string& error) {
    const CommandSpec* command = FindCommand(args.Command);
    if (command == nullptr) {
        std::string choices;
        for (const CommandSpec& known : CommandTable()) {
            const std::string name = known.Name;
            if (name.rfind(args.Command + " ", 0) == 0) {
                choices += (choices.empty() ? "" : " or ") + name.substr(args.Command.size() + 1);
            }
        }
        // For header alone, choices is "backup or restore", and the sentence ends with the first
        // of them: tarnvault header backup ...
        error = choices.empty()
                    ? "unknown command " + args.Command
                    : args.Command + " takes " + choices + ": tarnvault " + args.Command + " " +
                          choices.substr(0, choices.find(' ')) + " ...";
        return false;
    }
    for (const std::string& name : args.Given) {
        const OptionSpec* option = FindOption(name);
        if (option == nullptr || option->Scope == OptionScope::Everywhere) {
            continue;
        }
        bool taken = false;
        for (const OptionUse& own : command->Options) {
            taken = taken || option->Long == std::string(own.Name);
        }
        if (!taken) {
            error = args.Command + " does not take " + name;
            return false;
        }
    }
    if (args.Operands.size() < command->MinOperands ||
        args.Operands.size() > command->MaxOperands) {
        error = UsageSentence(*command);
        return false;
    }
    return true;
}

} // namespace tv::cli
