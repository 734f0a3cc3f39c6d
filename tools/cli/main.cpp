// tarnvault: the command-line tool for vault files and the vault disk driver,
// for people at a terminal and for scripts. It uses the library's exported
// functions only, loaded like any application loads them.
#include "arguments.h"
#include "commands.h"
#include "exit_codes.h"
#include "password.h"
#include "system.h"
#include "text.h"

#include <string>
#include <vector>

#ifndef TARNVAULT_VERSION
#error "the build gives the project's version as TARNVAULT_VERSION"
#endif

namespace cli {

namespace {

// Printed as it stands, by --help and by the word "help". Nothing ties it to the code, so a change
// to the options in Rules or to an exit code must be repeated here by hand.
const char Help[] = R"(usage: tarnvault COMMAND [OPTIONS] [--] OPERANDS

Commands:
  create PATH --size SIZE    make a new vault file with a disk of SIZE bytes
                             (a multiple of 512, at least 1024; suffixes K, M,
                             G, T are binary); never overwrites a file
  info PATH                  is it a vault; version, header and disk size,
                             where it is mounted
  passwd PATH                put the vault under a new password
  mount PATH LETTER          mount the vault on a drive letter (A to Z)
      --options N            options word for the driver (decimal or 0x hex)
  dismount LETTER            dismount the vault on a drive letter
      --force                ask the driver to dismount even if in use
  status PATH                whether the vault is mounted, and where
  which LETTER               the vault file mounted on a drive letter
  list                       every drive letter that holds a vault

Options:
  --password-stdin   read each password as one line of standard input
                     (create: one, mount: one, passwd: current then new);
                     otherwise they are asked at the terminal without echo
  --json             info, status, which, list: one JSON object on standard
                     output (failures: {"error":{"exit":N,"message":...}})
  -q, --quiet        nothing but errors, on standard error
  -h, --help         this text
  --version          the tool's version
  --                 ends the options: a path may begin with a dash

Passwords have 8 to 256 characters (UTF-16 code units) and are never taken
from the command line or the environment.

Exit codes:
  0   success
  1   bad usage: command, option, size, drive letter or number; or no
      terminal to ask for a password at
  2   no such file, or the file is not a vault
  3   wrong password
  4   password not usable: none given, too short or too long, not valid
      UTF-8, or the confirmation differs
  5   the vault disk driver is not running
  6   mounted or busy: the vault is mounted, the letter is taken, the file
      is in use, or the driver refused
  7   no vault is mounted on the drive letter
  8   create: the file exists already
  9   I/O failure: a file or a driver request failed
  10  out of resources: memory or system randomness
)";

// Answers one command line and returns the exit code. The order of the checks decides what wins: a
// parse error beats --help, --help beats --version, and both beat a missing or unknown command. So
// "--help --bogus" is a usage failure, while "bogus --help" prints the help and succeeds.
int Run(const std::vector<std::string>& words) {
    Arguments args;
    std::string error;
    if (!ParseArguments(words, args, error)) {
        return UsageFailure(error);
    }
    if (args.Help) {
        Write(Stream::Out, Help);
        return ExitOk;
    }
    if (args.Version) {
        // The three literals join at compile time, so TARNVAULT_VERSION must expand to a quoted
        // string.
        Write(Stream::Out, "tarnvault " TARNVAULT_VERSION "\n");
        return ExitOk;
    }
    // Tested after --help and --version because those two are valid without a command.
    if (args.Command.empty()) {
        return UsageFailure("no command given");
    }
    // Has to come before CheckOptions, which has no rule for "help" and would call it unknown.
    // Operands and known options given with it are ignored.
    if (args.Command == "help") {
        Write(Stream::Out, Help);
        return ExitOk;
    }
    if (!CheckOptions(args, error)) {
        return UsageFailure(error);
    }
    // A command needs an entry both here and in Rules: without a rule CheckOptions refuses it
    // before this table is searched.
    static const struct {
        const char* Name;
        int (*Run)(const Arguments&);
    } commands[] = {
        {"create", RunCreate}, {"info", RunInfo},         {"passwd", RunPasswd},
        {"mount", RunMount},   {"dismount", RunDismount}, {"status", RunStatus},
        {"which", RunWhich},   {"list", RunList},
    };
    for (const auto& command : commands) {
        if (args.Command == command.Name) {
            return command.Run(args);
        }
    }
    // CheckOptions has already refused names without a rule, so this is reached only when a
    // command has a rule but no entry in the table.
    return UsageFailure("unknown command " + args.Command);
}

} // namespace

} // namespace cli

#if defined(_WIN32)
// Windows hands over UTF-16 while Run works on UTF-8, so the words are converted first. One that
// cannot be converted ends the program before any command runs.
int wmain(int argc, wchar_t** argv) {
    cli::SetUpStreams();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string word;
        // The cast relies on wchar_t being 16 bits wide on Windows.
        if (!cli::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i]), word)) {
            return cli::UsageFailure("an argument is not valid text");
        }
        words.push_back(word);
    }
    // The code is kept in a variable so that the wipe comes after the command has finished with
    // its passwords, whatever it returned.
    const int code = cli::Run(words);
    cli::WipePasswords();
    return code;
}
#else
int main(int argc, char** argv) {
    cli::SetUpStreams();
    // Skips the program's name. The bytes are passed on unchecked; a path is tested for valid
    // UTF-8 when its operand is read. With no arguments the list is empty and Run reports the
    // missing command.
    const int code = cli::Run(std::vector<std::string>(argv + 1, argv + argc));
    cli::WipePasswords();
    return code;
}
#endif
