// Every status of every export, and every refusal of the tool's own, as a
// plain sentence with its exit code.
#pragma once

#include "passwords/password.h"

#include <cstdint>
#include <string>

namespace tv::cli {

struct Outcome {
    int Exit;
    std::string Sentence;
};

Outcome AskOutcome(AskResult result, bool newPassword, const PasswordOrigin& origin);
// The driver unreachable: not running, or (Linux) its socket refuses this user.
Outcome NoDriverOutcome();
// The driver's socket refuses this user: which group to join, and that
// joining takes a new login.
std::string DriverRefusalSentence();

Outcome CreateOutcome(uint32_t status, const std::string& path);
Outcome MountOutcome(uint32_t status, const std::string& path, char letter);
// vaultOnLetter: whether a vault is mounted on the letter after a refusal.
Outcome DismountOutcome(uint32_t status, char letter, bool force, bool vaultOnLetter);
Outcome ChangeOutcome(uint32_t status, const std::string& path, char mountedLetter);
Outcome FileStatusOutcome(uint32_t status, const std::string& path);
Outcome FromLetterOutcome(uint32_t status, char letter);

} // namespace tv::cli
