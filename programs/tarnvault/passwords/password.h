// Passwords: asked at the terminal without echo (twice for a new one), read
// from standard input one line each, or the first line of an askpass program, held as UTF-16 in
// locked memory that is wiped after use and at exit.
#pragma once

#include "tarnvault.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tv::cli {

constexpr size_t MinPasswordUnits = TV_MIN_PASSWORD_UNITS;
constexpr size_t MaxPasswordUnits = TV_MAX_PASSWORD_UNITS;

struct Password {
    char16_t Units[MaxPasswordUnits + 1]; // NUL-terminated
    size_t Length;
};

enum class PasswordSource { Terminal, Input, KeyFile, Program };

// Where one password comes from: the terminal, a line of standard input,
// the first line of a key file, or the first line an askpass program writes.
struct PasswordOrigin {
    PasswordSource Source = PasswordSource::Terminal;
    std::u16string KeyFile; // for PasswordSource::KeyFile
    std::string Program;    // for PasswordSource::Program
    std::string Shown;      // the key file or program as the user gave it, printable
};

enum class AskResult {
    Ok,
    NoInput,    // standard input ended before the line
    NoneTyped,  // the terminal's input ended (Ctrl+D) before the line
    NoTerminal, // no terminal to ask at
    Failed,     // reading failed
    BadUtf8,
    ControlByte, // a control character (NUL, C0) inside the line
    TooShort,
    TooLong,
    Mismatch, // the confirmation differs
    KeyFileMissing,
    KeyFileDenied,
    KeyFileFailed,
    KeyFileEmpty,
    AskpassCancelled, // the askpass program wrote no line, or failed
    AskpassNotRun,    // the askpass program could not be started
};

// The password slots of this run: the current and the new one, and a
// confirmation. They live in one locked record that exit wipes.
Password& CurrentPassword();
Password& NewPassword();

// A password for an existing vault.
AskResult AskPassword(const PasswordOrigin& origin, const char* prompt, Password& out);
// A new password: its length is checked, and at the terminal it is asked a
// second time and must match.
AskResult AskNewPassword(const PasswordOrigin& origin, const char* prompt, const char* again,
                         Password& out);

// Zeroes a region in a way that the optimiser cannot drop.
void Wipe(void* region, size_t length);
// Wipes every password slot and the line buffer.
void WipePasswords();
// Wipes the stack below the caller's frame: the library's derivations leave
// round keys of password keys in the frames they spilled into.
void WipeStackBelow();

} // namespace tv::cli
