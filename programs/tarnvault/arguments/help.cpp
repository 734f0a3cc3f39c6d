// `--help` and the usage messages, made from the command table.
#include "command_table.h"

namespace tv::cli {

namespace {

// Widths at which the help texts start: the wider one for the command list, whose heads include a
// synopsis, the other for lists of options.
constexpr size_t CommandColumn = 29;
constexpr size_t OptionColumn = 24;

// `head` padded to `column` (two spaces at least), then the help's lines,
// each further one indented.
std::string Entry(const std::string& head, const char* help, size_t column) {
    std::string out = head;
    if (help == nullptr) {
        return out + "\n";
    }
    // "  -q, --quiet" has 13 characters, so with column 24 it gets 11 spaces. A head of 28 with
    // column 29 gets the minimum of two, and its first help line starts one place further right
    // than the rest.
    out.append(out.size() + 2 <= column ? column - out.size() : 2, ' ');
    for (const char* c = help; *c != 0; ++c) {
        out.push_back(*c);
        // Every '\n' is followed by the indent, so a help text should not end in one: it would
        // leave a line of spaces.
        if (*c == '\n') {
            out.append(column, ' ');
        }
    }
    return out + "\n";
}

// Gives "-q, --quiet" for a flag with a short name and "--size SIZE" for an option with a value.
std::string OptionName(const OptionSpec& option) {
    std::string name = option.Short != nullptr ? std::string(option.Short) + ", " : "";
    name += option.Long;
    if (option.Value != nullptr) {
        name += std::string(" ") + option.Value;
    }
    return name;
}

// The raw string begins with a line break right after the parenthesis, which makes the blank line
// before this paragraph; ExitCodes does the same.
const char Passwords[] = R"(
Passwords have 8 to 256 characters (UTF-16 code units), no control
characters, and are never taken from the command line or the environment.
)";

const char ExitCodes[] = R"(
Exit codes:
  0   success
  1   bad usage: command, option, size, drive letter or number; or no
      terminal to ask for a password at
  2   no such file, or the file is not a vault
  3   wrong password
  4   password not usable: none given, too short or too long, not valid
      UTF-8, a control character in it, or the confirmation differs
  5   the vault disk driver is not running, or this user may not reach
      it (Linux: join the group of its socket, then log in again)
  6   mounted or busy: the vault is mounted, the letter is taken, the file
      is in use, or the driver refused
  7   no vault is mounted on the drive letter
  8   create: the file exists already
  9   I/O failure: a file or a driver request failed, or a helper
      program is not installed
  10  out of resources: memory or system randomness
  11  no access: permission denied, or the file or its file system is
      read-only
  12  check: the vault's file system has errors (check --repair mends them)
  130 interrupted by Ctrl+C
)";

// Whether the command takes the option.
bool Takes(const CommandSpec& command, const char* name) {
    for (const OptionUse& use : command.Options) {
        if (std::string(use.Name) == name) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string CommandUsage(const CommandSpec& command) {
    std::string usage = command.Name;
    const std::string synopsis = command.Synopsis;
    if (!synopsis.empty()) {
        usage += " " + synopsis;
    }
    // One password from a file or from standard input, never both; passwd
    // takes its two passwords from either.
    const bool eitherOr = Takes(command, "--key-file") && Takes(command, "--password-stdin") &&
                          !Takes(command, "--new-key-file");
    for (const OptionUse& use : command.Options) {
        const OptionSpec* option = FindOption(use.Name);
        const std::string name = use.Name;
        // The added spaces make this a match of whole words, even at the synopsis's end: "--size "
        // is found in "PATH --size SIZE ", but "--key-file " would not be found in
        // "--key-files-only ".
        if (option == nullptr || (synopsis + " ").find(name + " ") != std::string::npos) {
            continue; // shown in the synopsis already
        }
        // Left out here because the --key-file bracket names it: mount shows [--key-file FILE |
        // --password-stdin], while passwd shows each in brackets of its own.
        if (eitherOr && name == "--password-stdin") {
            continue;
        }
        usage += " [" + OptionName(*option);
        if (eitherOr && name == "--key-file") {
            usage += " | --password-stdin";
        }
        usage += "]";
    }
    return usage;
}

std::string UsageSentence(const CommandSpec& command) {
    std::string usage =
        std::string(command.Name) + " takes " + command.Takes + ": tarnvault " + command.Name;
    // With an empty synopsis no space is added, so list gives "list takes no operands: tarnvault
    // list".
    if (*command.Synopsis != 0) {
        usage += std::string(" ") + command.Synopsis;
    }
    return usage;
}

std::string CommandHelpText(const CommandSpec& command) {
    std::string text = "usage: tarnvault " + CommandUsage(command) + "\n\n";
    // The table breaks its lines for the narrow column of the full help; here the text stands
    // alone, so the breaks become spaces.
    for (const char* c = command.Help; *c != 0; ++c) {
        text.push_back(*c == '\n' ? ' ' : *c);
    }
    text += "\n\nOptions:\n";
    for (const OptionUse& use : command.Options) {
        if (const OptionSpec* option = FindOption(use.Name)) {
            text += Entry("  " + OptionName(*option), use.Help != nullptr ? use.Help : option->Help,
                          OptionColumn);
        }
    }
    // Commands do not list these options, so they are added for each. One that did list --quiet
    // would show it twice.
    for (const OptionSpec& option : OptionTable()) {
        if (option.Scope == OptionScope::Everywhere) {
            text += Entry("  " + OptionName(option), option.Help, OptionColumn);
        }
    }
    return text + ExitCodes;
}

std::string HelpText() {
    std::string text = "usage: tarnvault COMMAND [OPTIONS] [--] OPERANDS\n\nCommands:\n";
    for (const CommandSpec& command : CommandTable()) {
        std::string head = std::string("  ") + command.Name;
        if (*command.Synopsis != 0) {
            head += std::string(" ") + command.Synopsis;
        }
        text += Entry(head, command.Help, CommandColumn);
        for (const OptionUse& use : command.Options) {
            const OptionSpec* option = FindOption(use.Name);
            // The command's own text wins over the option's. When both are nullptr the option gets
            // no line below, as the synopsis or the command's help covers it.
            const char* help = use.Help != nullptr || option == nullptr ? use.Help : option->Help;
            // Shared options are held back for the "Options" list below, so they are not repeated
            // under every command that takes them.
            if (option != nullptr && option->Scope == OptionScope::Command && help != nullptr) {
                text += Entry("      " + OptionName(*option), help, CommandColumn);
            }
        }
    }
    text += "\nOptions:\n";
    for (const OptionSpec& option : OptionTable()) {
        if (option.Scope != OptionScope::Command) {
            text += Entry("  " + OptionName(option), option.Help, OptionColumn);
        }
    }
    // Written by hand because "--" has no row in the option table: ParseArguments handles it
    // before any lookup.
    text += Entry("  --", "ends the options: a path may begin with a dash", OptionColumn);
    return text + Passwords + ExitCodes;
}

} // namespace tv::cli
