// What the tool's commands share: operands, sizes, passwords, mounting
// with a password asked. Each command's entry point is the table's
// (arguments/command_table.h).
#pragma once

#include "arguments/arguments.h"
#include "arguments/command_table.h"
#include "output/output.h"
#include "output/sentences.h"
#include "passwords/password.h"

#include "tarnvault.h"

#include <string>

namespace tv::cli {

// A disk size as --size gives it: a multiple of 512, at least the smallest
// disk, and a file length that fits; else a sentence.
bool ReadDiskSize(const std::string& text, uint64_t& size, std::string& error);

// The vault on a letter, with the status GetVaultFromDriveLetter gave.
uint32_t VaultOnLetter(char letter, std::string& path);

// Where the passwords come from: --key-file gives the (current) one and
// --new-key-file passwd's new one, "-" standard input; otherwise standard
// input with --password-stdin, else the terminal. False after a failure
// (its exit code in `code`). Warns of a key file that others can read.
bool PasswordOrigins(const Arguments& args, PasswordOrigin& current, PasswordOrigin& next,
                     int& code);
// How many times a wrong password is asked for at the terminal: --tries, 3
// unless given.
bool ReadTries(const Arguments& args, uint32_t& tries, int& code);
// After a wrong password: whether to ask again (at the terminal, with tries
// left), saying how many are left.
bool TryAgain(const PasswordOrigin& origin, uint32_t tried, uint32_t tries);

// The tool's strings and passwords as the library takes them.
inline const TvChar16* Library(const std::u16string& s) {
    return reinterpret_cast<const TvChar16*>(s.c_str());
}
inline const TvChar16* Library(const Password& p) {
    return reinterpret_cast<const TvChar16*>(p.Units);
}
// Bit 0 of a mount's options: the driver serves the disk read-only.
constexpr uint32_t MountReadOnlyBit = 1;

// A vault path operand: as the user gave it (printable, for messages), and
// as the library and the driver get it (absolute).
struct VaultPath {
    std::string Shown;
    std::string Full;
    std::u16string Wide;
};
bool ReadPathOperand(const std::string& operand, VaultPath& out, std::string& error);
// "E", "e", "E:" or "e:".
bool ReadLetterOperand(const std::string& operand, char& letter);

// Mounts the vault at path on letter with options, asking for its password
// from origin until one opens it or, at the terminal, the tries run out.
// The last MountDisk status; when a password cannot be had, asked says why
// and nothing more is tried.
uint32_t MountAsking(const VaultPath& path, const PasswordOrigin& origin, uint32_t tries,
                     char letter, uint32_t options, AskResult& asked);

} // namespace tv::cli
