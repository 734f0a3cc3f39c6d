// The tool's exit codes: one per kind of failure. Scripts rely on them, so a
// code, once published, keeps its meaning in every later version.
#pragma once

namespace tv::cli {

enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 1,           // bad command line: command, option, size, letter, number
    ExitNotVault = 2,        // no such file, or the file is not a vault
    ExitWrongPassword = 3,   // the password does not open the vault
    ExitPasswordRefused = 4, // no password, too short or long, not UTF-8, confirmation differs
    ExitNoDriver = 5,        // the vault disk driver is not running, or may not be reached
    ExitBusy = 6,            // mounted, letter taken, file in use, or the driver refused
    ExitNotMounted = 7,      // no vault is mounted on the letter
    ExitExists = 8,          // create: the file exists already
    ExitIo = 9,              // a file or driver request failed
    ExitNoResources = 10,    // out of memory or of system randomness
    ExitNoAccess = 11,       // permission denied, or the file or its file system is read-only
    ExitNeedsRepair = 12,    // check: the vault's file system has errors left
};

} // namespace tv::cli
