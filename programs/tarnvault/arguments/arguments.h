// The command line: a command, its operands, and options anywhere after it;
// "--" ends the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

struct Arguments {
    std::string Command;
    std::vector<std::string> Operands;
    bool Json = false;
    bool Quiet = false;
    bool PasswordStdin = false;
    bool Force = false;
    bool ReadOnly = false;
    bool Help = false;
    bool Version = false;
    bool Yes = false;          // header restore: no question asked
    bool Repair = false;       // check: mend what the checker finds
    bool All = false;          // mount, dismount: every vault of the vaults table
    bool KeyFilesOnly = false; // mount --all: only the entries with a key file
    std::optional<std::string> Size;
    std::optional<std::string> Options;
    std::optional<std::string> At;         // mount: the folder
    std::optional<std::string> FileSystem; // create: ext4, exfat or none
    std::optional<std::string> Label;      // create: the file system's label
    std::optional<std::string> KeyFile;    // the (current) password's file; "-" standard input
    std::optional<std::string> NewKeyFile; // passwd: the new password's file
    std::optional<std::string> Tries;      // how often a wrong password is asked for
    std::optional<std::string> Askpass;    // the program that asks for passwords
    std::optional<std::string> Table;      // the vaults table, if not this user's
    std::optional<std::string> Idle;       // mount: dismount the folder when idle so long
    // Long and short option names as given, for the check of which command
    // takes which.
    std::vector<std::string> Given;
};

// False with a sentence in `error` when the line cannot be read.
bool ParseArguments(const std::vector<std::string>& args, Arguments& out, std::string& error);

// Whether --json stands among the options, for a line that cannot be read
// otherwise: its failure is then a JSON object too.
bool AsksForJson(const std::vector<std::string>& args);

// "header backup ...": a command of two words becomes one, so that the
// table knows it.
void JoinSubcommand(Arguments& args);

// Whether the command is known, takes every option given and as many
// operands as were given; else a sentence.
bool CheckOptions(const Arguments& args, std::string& error);

} // namespace tv::cli
