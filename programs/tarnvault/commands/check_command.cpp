// tarnvault check PATH [--repair]: the vault's file system checked by its
// own checker on the served disk, on a free letter, and dismounted again.
#include "output/causes.h"
#include "commands.h"
#include "system/driver_reach.h"
#include "text/exit_codes.h"
#include "system/folder.h"
#include "folder_commands.h"
#include "passwords/password.h"
#include "system/streams.h"
#include "text/text.h"

#include "tarnvault.h"

#include <algorithm>

namespace tv::cli {

namespace {

// The checker's words, its last lines, for the text report.
std::string Tail(const std::string& output, size_t lines) {
    // Trailing newlines are dropped first, so that they do not count as lines.
    size_t at = output.size();
    while (at > 0 && output[at - 1] == '\n') {
        --at;
    }
    size_t start = at;
    // Walks back from the end and stops just after the newline that precedes the wanted lines. For
    // "a\nb\nc\n" and 2 lines, the newline before c is the first seen and the one before b the
    // second, so the result is "b\nc". With fewer lines than asked for, start reaches 0 and the
    // whole text is returned.
    for (size_t seen = 0; start > 0 && seen < lines; --start) {
        if (output[start - 1] == '\n' && ++seen == lines) {
            break;
        }
    }
    return output.substr(start, at - start);
}

} // namespace

// Everything up to the mount may return at once. After a successful mount nothing may return
// before the dismount, so a failure there is stored and reported later; a new step in between must
// do the same, or the vault stays mounted.
int RunCheck(const Arguments& args) {
    if (!FoldersSupported()) {
        return Fail(args, {ExitUsage, "on Windows the system checks a mounted vault's drive "
                                      "(chkdsk LETTER:): check is for Linux"});
    }
    VaultPath path;
    std::string error;
    if (!ReadPathOperand(args.Operands[0], path, error)) {
        return Fail(args, {ExitUsage, error});
    }
    PasswordOrigin origin;
    PasswordOrigin unused;
    uint32_t tries = 0;
    int code = 0;
    // The second call is made only if the first succeeds, so code holds the exit code of whichever
    // failed.
    if (!ReadTries(args, tries, code) || !PasswordOrigins(args, origin, unused, code)) {
        return code;
    }
    if (IsFileVault(Library(path.Wide), nullptr, nullptr, nullptr) == 0) {
        return Fail(args, WhyNotVault(path.Shown, path.Wide));
    }
    uint8_t mounted = 0;
    char letter = 0;
    const uint32_t state = GetVaultFileStatus(Library(path.Wide), &mounted, &letter);
    if (state == TV_STATUS_NO_DRIVER) {
        return Fail(args, NoDriverOutcome());
    }
    // Only a definite answer that the vault is mounted stops the check here. Other statuses go on,
    // and the mount gives its own outcome.
    if (state == TV_STATUS_OK && mounted != 0) {
        return Fail(args, {ExitBusy, path.Shown + " is mounted on " + std::string(1, letter) +
                                         ": dismount it first, since a mounted file system "
                                         "cannot be checked"});
    }
    uint32_t picked = 0;
    // On failure picked holds the driver's status, which tells a driver that is not there from one
    // with every letter taken.
    if (!PickFreeLetter(letter, picked)) {
        return Fail(args, picked == TV_FROM_LETTER_NO_DRIVER
                              ? NoDriverOutcome()
                              : Outcome{ExitBusy, "no drive letter is free: dismount a vault"});
    }
    AskResult asked = AskResult::Ok;
    // Without --repair the disk is served read-only, so the checker cannot change the vault
    // through it. Repair needs options 0, a writable disk.
    const uint32_t status =
        MountAsking(path, origin, tries, letter, args.Repair ? 0u : MountReadOnlyBit, asked);
    // This must be looked at before status: when no password could be had, MountAsking still
    // returns the wrong-password status, which would give the user a misleading message.
    if (asked != AskResult::Ok) {
        return Fail(args, AskOutcome(asked, false, origin));
    }
    if (status != TV_MOUNT_OK) {
        return Fail(args, MountOutcome(status, path.Shown, letter));
    }
    const auto served = ServedDisk(letter);
    // An empty type stands for two cases, no served disk or no file system found. The chain below
    // tests served first to tell them apart.
    std::string type = served ? ProbeFileSystem(*served, error) : "";
    FileSystemCheck check;
    Outcome failure{ExitOk, ""};
    if (!served) {
        failure = {ExitIo, "the driver serves no disk file for " + std::string(1, letter) + ":"};
    } else if (type.empty()) {
        failure = {ExitNotVault,
                   error.empty() ? path.Shown + "'s disk holds no file system to check" : error};
    } else {
        check = CheckFileSystem(*served, type, args.Repair);
        if (!check.Ran) {
            failure = {ExitIo, check.Output};
        }
    }
    // Reached after success and failure alike. If the ordinary dismount does not succeed, the
    // letter is dismounted with flag 1, the one dismount --force passes.
    const uint32_t dismounted = DismountAfterFolder(letter, false);
    if (dismounted != TV_DISMOUNT_OK) {
        DismountDisk(letter, 1);
    }
    if (failure.Exit != ExitOk) {
        return Fail(args, failure);
    }
    // A file system that was repaired counts as success, the same as one found clean. Errors left
    // in place give ExitNeedsRepair, with or without --repair.
    const int exit = check.Clean || check.Repaired ? ExitOk : ExitNeedsRepair;
    const std::string verdict =
        check.Clean      ? "the " + type + " file system of " + path.Shown + " is clean"
        : check.Repaired ? "repaired the " + type + " file system of " + path.Shown
        : args.Repair
            ? "the " + type + " file system of " + path.Shown + " has errors that " +
                  check.Checker + " could not mend (exit " + std::to_string(check.Status) + ")"
            : "the " + type + " file system of " + path.Shown +
                  " has errors: mend them with tarnvault check " + path.Shown + " --repair";
    // The JSON report goes out through Say even when errors were found, so a script must read the
    // exit code or the clean and repaired fields.
    if (args.Json) {
        Say(args, "{\"path\":" + JsonString(path.Full) + ",\"file_system\":" + JsonString(type) +
                      ",\"checker\":" + JsonString(check.Checker) +
                      ",\"checker_exit\":" + std::to_string(check.Status) +
                      ",\"clean\":" + (check.Clean ? "true" : "false") +
                      ",\"repaired\":" + (check.Repaired ? "true" : "false") +
                      ",\"output\":" + JsonString(check.Output) + "}");
        return exit;
    }
    if (exit == ExitOk) {
        Say(args, verdict);
    } else {
        // The checker's own last words say what it found.
        const std::string tail = Tail(check.Output, 8);
        // find gives npos on the last line, and min turns that into the text's length. start then
        // becomes one past the end, which ends the loop.
        for (size_t start = 0; start < tail.size();) {
            const size_t end = std::min(tail.find('\n', start), tail.size());
            Write(Stream::Err, "  " + Printable(tail.substr(start, end - start)) + "\n");
            start = end + 1;
        }
        Fail(args, {exit, verdict});
    }
    return exit;
}

} // namespace tv::cli
