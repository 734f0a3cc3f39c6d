/*
 * Holds the options and commands as two constant tables and finds entries in them by name. An
 * option row says which member of Arguments the parser sets; a command row names the options it
 * takes, how many operands it accepts and the function that runs it. The two are tied by the
 * options' long names alone, so a name in a command's list has to match an option row letter for
 * letter. The argument checks and the help texts both read these rows, so a changed row changes
 * both.
 */
#include "command_table.h"

#include <cstring>

namespace tv::cli {

// Each row gives, in order, the long name, short name, value name, flag member, setting member,
// help and scope. The value name decides how ParseArguments stores the option: with nullptr it
// writes through the flag member, otherwise through the setting member. The member chosen that way
// must not be null, since it is used unchecked. For --size the value name is SIZE, so the text
// goes to Arguments::Size; --force has none, so Arguments::Force becomes true.
const std::vector<OptionSpec>& OptionTable() {
    // Built on the first call and kept until the program ends, so the pointers FindOption hands
    // out into it stay valid. The order of the Shared and Everywhere rows is their order under
    // "Options" in the full help; Command rows appear there in the order of each command's own
    // list. Help lines carry no indent of their own: Entry adds it after each '\n'.
    static const std::vector<OptionSpec> table = {
        {"--size", nullptr, "SIZE", nullptr, &Arguments::Size,
         "the disk's size: a multiple of 512; suffixes K, M,\nG, T are binary",
         OptionScope::Command},
        {"--options", nullptr, "N", nullptr, &Arguments::Options,
         "options word for the driver (decimal or 0x hex)", OptionScope::Command},
        {"--force", nullptr, nullptr, &Arguments::Force, nullptr,
         "take the folder away even while it is in use\n"
         "(nothing answered is lost; what held it is named),\n"
         "and ask the driver to dismount even if in use",
         OptionScope::Command},
        {"--filesystem", nullptr, "TYPE", nullptr, &Arguments::FileSystem,
         "ext4 (the default on Linux), exfat (also read on\n"
         "Windows) or none (a raw disk; the default on Windows)",
         OptionScope::Command},
        {"--label", nullptr, "LABEL", nullptr, &Arguments::Label,
         "the file system's name (default: the file's name)", OptionScope::Command},
        {"--at", nullptr, "DIR", nullptr, &Arguments::At,
         "Linux: mount the vault's file system at the folder DIR", OptionScope::Command},
        {"--read-only", nullptr, nullptr, &Arguments::ReadOnly, nullptr,
         "serve the disk, and mount the folder, read-only", OptionScope::Command},
        {"--new-key-file", nullptr, "FILE", nullptr, &Arguments::NewKeyFile,
         "the new password: the first line of FILE", OptionScope::Command},
        {"--password-stdin", nullptr, nullptr, &Arguments::PasswordStdin, nullptr,
         "read each password as one line of standard input\n"
         "(create: one, mount: one, passwd: current then new);\n"
         "otherwise they are asked at the terminal without echo",
         OptionScope::Shared},
        {"--key-file", nullptr, "FILE", nullptr, &Arguments::KeyFile,
         "the password (passwd: the current one) is the first line\n"
         "of FILE, without its line end; - is standard input",
         OptionScope::Shared},
        {"--askpass", nullptr, "PROGRAM", nullptr, &Arguments::Askpass,
         "ask each password through PROGRAM (as TARNVAULT_ASKPASS\n"
         "does): its first line of output is the password;\n"
         "with no terminal, systemd-ask-password if there",
         OptionScope::Shared},
        {"--idle", nullptr, "DURATION", nullptr, &Arguments::Idle,
         "dismount the folder once nothing has had a file open\n"
         "in it and nothing was read or written for DURATION\n"
         "(90s, 30m, 2h; seconds without a unit)",
         OptionScope::Command},
        {"--all", nullptr, nullptr, &Arguments::All, nullptr, "every vault of the vaults table",
         OptionScope::Command},
        {"--table", nullptr, "FILE", nullptr, &Arguments::Table,
         "the vaults table (default: ~/.config/tarnvault/vaults,\n"
         "for root /etc/tarnvault/vaults)",
         OptionScope::Command},
        {"--key-files-only", nullptr, nullptr, &Arguments::KeyFilesOnly, nullptr,
         "with --all: only the entries with a key file", OptionScope::Command},
        {"--tries", nullptr, "N", nullptr, &Arguments::Tries,
         "mount, passwd: at the terminal a wrong password is\n"
         "asked for again, N tries in all (3 unless given)",
         OptionScope::Shared},
        {"--yes", nullptr, nullptr, &Arguments::Yes, nullptr, "restore without asking first",
         OptionScope::Command},
        {"--repair", nullptr, nullptr, &Arguments::Repair, nullptr,
         "mount read-write and let the checker mend what it\nfinds", OptionScope::Command},
        {"--json", nullptr, nullptr, &Arguments::Json, nullptr,
         "info, status, which, list, check, benchmark: one JSON\n"
         "object on standard output (failures:\n"
         "{\"error\":{\"exit\":N,\"message\":...}})",
         OptionScope::Shared},
        {"--quiet", "-q", nullptr, &Arguments::Quiet, nullptr,
         "nothing but errors, on standard error", OptionScope::Everywhere},
        {"--help", "-h", nullptr, &Arguments::Help, nullptr, "this text", OptionScope::Everywhere},
        {"--version", nullptr, nullptr, &Arguments::Version, nullptr,
         "the tool's and the library's version, and\nthe AES and SHA-1 forms in use",
         OptionScope::Everywhere},
    };
    return table;
}

namespace {

// Texts of the password options for the commands that take one password.
constexpr const char* OnePasswordStdin = "read the password as one line of standard input";
// Shared by create, mount, check and resize. passwd has its own wording, since there the file
// holds the current password and a second option names the new one's.
constexpr const char* OneKeyFile = "the password is the first line of FILE, without\n"
                                   "its line end; - is standard input";
// For mount, check and resize; passwd words it for the current password, the only one it asks for
// again.
constexpr const char* OneTries = "at the terminal a wrong password is asked for\n"
                                 "again, N tries in all (3 unless given)";
// The option is Shared, so this text shows only in COMMAND --help; the full help prints the option
// table's text once for all commands.
constexpr const char* OneJson = "one JSON object on standard output (failures:\n"
                                "{\"error\":{\"exit\":N,\"message\":...}})";

} // namespace

// Each row gives the name, synopsis, operands in words, least and greatest operand count, options,
// help and function. Both counts are inclusive, and CheckOptions compares numbers only: mount
// allows 0 to 2, so that --all can stand without operands. Synopsis and help are read without a
// null check, so a command without operands has "" as its synopsis, as list does. An option left
// out of a row is refused for that command, except the Everywhere ones, which CheckOptions lets
// through and which need no entry.
const std::vector<CommandSpec>& CommandTable() {
    // A name of two words has exactly one space, because JoinSubcommand joins with one, and its
    // first word must not be a command too, or the join would not happen. A nullptr beside an
    // option means the option table's text is used. For a Command option such as --size, the text
    // given here replaces that one in the full help as well as in the command's own.
    static const std::vector<CommandSpec> table = {
        {"create",
         "PATH --size SIZE",
         "one path",
         1,
         1,
         {{"--size",
           "the disk's size: a multiple of 512, at least\n1024; suffixes K, M, G, T are binary"},
          {"--filesystem", nullptr},
          {"--label", nullptr},
          {"--key-file", OneKeyFile},
          {"--password-stdin", "read the password as one line of standard input\n"
                               "(at the terminal it is asked twice)"},
          {"--askpass", nullptr}},
         "make a new vault file with a disk of SIZE bytes\n"
         "(a multiple of 512, at least 1024; suffixes K, M,\n"
         "G, T are binary) and a file system on it; never\n"
         "overwrites a file",
         RunCreate},
        {"info",
         "PATH",
         "one path",
         1,
         1,
         {{"--json", OneJson}},
         "is it a vault; version, header and disk size,\n"
         "where it is mounted",
         RunInfo},
        {"passwd",
         "PATH",
         "one path",
         1,
         1,
         {{"--key-file", "the current password is the first line of FILE,\n"
                         "without its line end; - is standard input"},
          {"--new-key-file", "the new password is the first line of FILE"},
          {"--password-stdin", "read the current, then the new password, each as\n"
                               "one line of standard input"},
          {"--tries", "at the terminal a wrong current password is asked\n"
                      "for again, N tries in all (3 unless given)"},
          {"--askpass", nullptr}},
         "put the vault under a new password",
         RunPasswd},
        {"mount",
         "PATH [LETTER]|NAME",
         "a path and a drive letter, a path alone, or a name of the vaults table (none with "
         "--all)",
         0,
         2,
         {{"--at", nullptr},
          {"--read-only", nullptr},
          {"--options", nullptr},
          {"--key-file", OneKeyFile},
          {"--password-stdin", OnePasswordStdin},
          {"--tries", OneTries},
          {"--askpass", nullptr},
          {"--idle", nullptr},
          {"--all", "every vault of the vaults table not mounted yet\n"
                    "(but noauto ones); one failure does not stop the rest"},
          {"--table", nullptr},
          {"--key-files-only", nullptr}},
         "mount the vault on a drive letter (A to Z; a free\n"
         "one when none is given); NAME: the vaults table's\n"
         "entry of that name, at its folder",
         RunMount},
        {"dismount",
         "LETTER|DIR",
         "a drive letter or a vault's folder (none with --all)",
         0,
         1,
         {{"--force", nullptr},
          {"--all", "every vault of the vaults table that is mounted"},
          {"--table", nullptr}},
         "unmount the vault's folder, if any, and dismount\n"
         "the vault on a drive letter",
         RunDismount},
        {"status",
         "PATH",
         "one path",
         1,
         1,
         {{"--json", OneJson}},
         "whether the vault is mounted, and where",
         RunStatus},
        {"which",
         "LETTER",
         "a drive letter",
         1,
         1,
         {{"--json", OneJson}},
         "the vault file mounted on a drive letter",
         RunWhich},
        {"list",
         "",
         "no operands",
         0,
         0,
         {{"--json", OneJson}},
         "every drive letter that holds a vault",
         RunList},
        {"check",
         "PATH",
         "one path",
         1,
         1,
         {{"--repair", nullptr},
          {"--json", OneJson},
          {"--key-file", OneKeyFile},
          {"--password-stdin", OnePasswordStdin},
          {"--tries", OneTries},
          {"--askpass", nullptr}},
         "check the vault's file system with its own checker\n"
         "(e2fsck, fsck.exfat) on a free letter, read-only\n"
         "unless --repair",
         RunCheck},
        {"resize",
         "PATH --size SIZE",
         "one path",
         1,
         1,
         {{"--size", "the new disk size, larger than the old: a\n"
                     "multiple of 512; suffixes K, M, G, T are binary"},
          {"--key-file", OneKeyFile},
          {"--password-stdin", OnePasswordStdin},
          {"--tries", OneTries},
          {"--askpass", nullptr}},
         "grow the vault's disk to SIZE and its ext2, ext3 or\n"
         "ext4 file system with it (an exFAT one keeps its\n"
         "size; never shrinks; refused while mounted)",
         RunResize},
        {"benchmark",
         "",
         "no operands",
         0,
         0,
         {{"--json", OneJson}},
         "measure the library's ciphers on this processor: AES\n"
         "in both forms and three key sizes through the\n"
         "whitened mode, SHA-1, and the password derivation",
         RunBenchmark},
        {"header backup",
         "PATH FILE",
         "a vault path and a file",
         2,
         2,
         {},
         "copy the vault's header (its first 512 bytes) to\n"
         "a new file FILE, readable by you only",
         RunHeaderBackup},
        {"header restore",
         "PATH FILE",
         "a vault path and a header backup",
         2,
         2,
         {{"--yes", nullptr}},
         "write a header backup back over the vault's header\n"
         "(the same disk size only); the password becomes\n"
         "the one of the backup",
         RunHeaderRestore},
    };
    return table;
}

// Compares whole names only, so neither a shortened --siz nor two short options run together, as
// in -qh, finds a row. ParseArguments cuts off "=value" before it asks.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : OptionTable()) {
        // Most options have no short name, and comparing a std::string with a null pointer is
        // undefined, so Short is tested first.
        if (name == option.Long || (option.Short != nullptr && name == option.Short)) {
            return &option;
        }
    }
    return nullptr;
}

// Expects the full name: "header backup" is found, header alone is not. JoinSubcommand uses that
// difference to decide whether to join, and CheckOptions to list the words that can follow.
const CommandSpec* FindCommand(const std::string& name) {
    for (const CommandSpec& command : CommandTable()) {
        if (name == command.Name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace tv::cli
