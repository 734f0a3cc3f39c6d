/*
 * Maps the status numbers of the library's calls, and the results of asking for a password, to an
 * exit code and a sentence. Each function is one switch over one call's table, and statuses a
 * table lacks go to Unknown, which names the call and the number. Nothing is printed here, but
 * some answers depend on more than the status: the driver helpers are asked whether the driver
 * refuses this user, which group it admits and where its log is. Success gives ExitOk with a
 * sentence to show, or an empty one where the caller has its own result to print.
 */
#include "sentences.h"
#include "text/exit_codes.h"
#include "system/driver_reach.h"

#include "format/vault_header.h"
#include "tarnvault.h"

namespace tv::cli {

namespace {

std::string Drive(char letter) {
    return std::string(1, letter) + ":";
}

// The number is kept in the sentence because a library newer than the tool may answer with
// statuses these tables lack; it is then the only clue to the cause.
Outcome Unknown(const char* function, uint32_t status) {
    return {ExitIo, std::string(function) + " answered with status " + std::to_string(status) +
                        ", which this version of the tool does not know"};
}

// Built from the library's limits, so the sentence follows when they change. The same text ends
// the too-short and too-long answers for asking, creating, mounting and changing, so a user reads
// one rule whichever step refuses the password.
const std::string PasswordRule = "a vault password has " + std::to_string(MinPasswordUnits) +
                                 " to " + std::to_string(MaxPasswordUnits) +
                                 " characters (UTF-16 code units)";

const std::string PathTooLong =
    "the path is too long: at most " + std::to_string(TV_MAX_PATH_UNITS) + " UTF-16 code units";

} // namespace

// origin is read only for askpass programs and key files, where the sentence names the source.
// newPassword matters only for a mismatch, where it tells two new passwords apart from one
// password typed twice.
Outcome AskOutcome(AskResult result, bool newPassword, const PasswordOrigin& origin) {
    switch (result) {
    case AskResult::Ok:
        return {ExitOk, ""};
    case AskResult::NoInput:
        return {ExitPasswordRefused, "no password on standard input"};
    case AskResult::NoneTyped:
        return {ExitPasswordRefused, "no password was typed: the terminal's input ended"};
    case AskResult::NoTerminal:
        // Counted as a usage error, not a refused password: the cure is another option on the
        // command line, and the sentence names both.
        return {ExitUsage, "there is no terminal to ask for the password; give it on standard "
                           "input with --password-stdin, or name a program that asks with "
                           "--askpass"};
    case AskResult::AskpassCancelled:
        return {ExitPasswordRefused,
                "no password: the askpass program " + origin.Shown + " gave none (cancelled?)"};
    case AskResult::AskpassNotRun:
        return {ExitUsage, "the askpass program " + origin.Shown +
                               " cannot be run: give its path, or a program in /usr/bin"};
    case AskResult::Failed:
        return {ExitIo, "the password could not be read"};
    case AskResult::BadUtf8:
        return {ExitPasswordRefused, "the password is not valid UTF-8 text"};
    case AskResult::ControlByte:
        return {ExitPasswordRefused, "the password holds a control character (such as NUL or "
                                     "a tab); a vault password is text without them"};
    case AskResult::TooShort:
        return {ExitPasswordRefused, "the password is too short: " + PasswordRule};
    case AskResult::TooLong:
        return {ExitPasswordRefused, "the password is too long: " + PasswordRule};
    case AskResult::KeyFileMissing:
        // A missing key file shares its exit code with a missing vault, so only the sentence tells
        // a caller which of the two files was not found.
        return {ExitNotVault, "the key file " + origin.Shown + ": no such file"};
    case AskResult::KeyFileDenied:
        return {ExitNoAccess,
                "permission denied: the key file " + origin.Shown + " cannot be read by this user"};
    case AskResult::KeyFileFailed:
        return {ExitIo, "the key file " + origin.Shown + " cannot be read"};
    case AskResult::KeyFileEmpty:
        return {ExitPasswordRefused,
                "the key file " + origin.Shown + " is empty: it holds no password"};
    case AskResult::Mismatch:
        return {ExitPasswordRefused,
                newPassword ? "the two new passwords differ" : "the two passwords differ"};
    }
    // The switch has no default, which lets a compiler warn when a new AskResult is not handled; a
    // value outside the enumeration ends here as a read failure.
    return {ExitIo, "the password could not be read"};
}

// The group's name may be unknown, and then both places that use it fall back. With a group called
// vaults the advice reads "usermod -aG vaults USER"; with none it reads "usermod -aG GROUP USER"
// and leaves the name to the reader.
std::string DriverRefusalSentence() {
    const std::string group = DriverGroup();
    const std::string named = group.empty() ? "the driver's group" : "the group " + group;
    // Logging in again is part of the advice because a running session keeps the groups it started
    // with.
    return "permission denied: the vault disk driver lets only " + named +
           " use it: join it (as root: usermod -aG " + (group.empty() ? "GROUP" : group) +
           " USER), then log in again";
}

// "No driver" may also mean a driver that is there but closed to this user, so that is asked
// first. Both answers carry the same exit code, and a script that must tell them apart has only
// the sentence. Mounting, dismounting and both status queries share this function.
Outcome NoDriverOutcome() {
    if (DriverRefusesUs()) {
        return {ExitNoDriver, DriverRefusalSentence()};
    }
    return {ExitNoDriver, "the vault disk driver is not running"};
}

// MakeVaultFile answers in this same table, so these sentences serve vaults made by the tool as
// well as those made by CreateDisk.
Outcome CreateOutcome(uint32_t status, const std::string& path) {
    switch (status) {
    case TV_CREATE_OK:
        return {ExitOk, "created " + path};
    case TV_CREATE_NO_PASSWORD:
        return {ExitPasswordRefused, "no password was given"};
    case TV_CREATE_PASSWORD_TOO_SHORT:
        return {ExitPasswordRefused, "the password is too short: " + PasswordRule};
    case TV_CREATE_PASSWORD_TOO_LONG:
        return {ExitPasswordRefused, "the password is too long: " + PasswordRule};
    case TV_CREATE_NO_MEMORY:
        return {ExitNoResources, "out of memory: no room for the vault's keys"};
    case TV_CREATE_NO_PATH:
        return {ExitUsage, "no path was given"};
    case TV_CREATE_BAD_SIZE:
        // Both limits come from constants, so the advice stays in step with them.
        return {ExitUsage, "the size must be a multiple of " + std::to_string(VaultSectorSize) +
                               " bytes and at least " + std::to_string(TV_MIN_DISK_SIZE) +
                               " bytes"};
    case TV_CREATE_CANNOT_CREATE_OR_WRITE:
        // This one status covers a file that could not be created, a path naming a stream, and a
        // failed write or flush of the data area, hence the list of questions instead of one
        // cause.
        return {ExitIo, path + " cannot be created or written (does its folder exist, is it "
                               "writable, is there room?)"};
    case TV_CREATE_CANNOT_SET_SIZE:
        return {ExitIo, path + " cannot be given its full size (is there room, or a limit on "
                               "file sizes?)"};
    case TV_CREATE_CANNOT_WRITE_HEADER:
        return {ExitIo, "the vault header cannot be written to " + path};
    case TV_CREATE_NO_RANDOMNESS:
        return {ExitNoResources, "the system gave no randomness for the vault's identifier"};
    case TV_CREATE_PATH_TOO_LONG:
        return {ExitUsage, PathTooLong};
    default:
        return Unknown("CreateDisk", status);
    }
}

Outcome MountOutcome(uint32_t status, const std::string& path, char letter) {
    switch (status) {
    case TV_MOUNT_OK:
        return {ExitOk, "mounted " + path + " on " + Drive(letter)};
    case TV_MOUNT_NO_PASSWORD_OR_REFUSED:
        // The status does not say why the driver refused, so the sentence asks about the two
        // likely causes. DriverLog's text is added after a space inside the brackets, and an empty
        // one adds nothing, not even the space.
        return {ExitBusy, "the vault disk driver refused to mount " + path + " on " +
                              Drive(letter) + " (is the letter taken, or the vault mounted?" +
                              (DriverLog().empty() ? "" : " " + DriverLog()) + ")"};
    case TV_MOUNT_PASSWORD_TOO_SHORT:
        return {ExitPasswordRefused, "the password is too short: " + PasswordRule};
    case TV_MOUNT_PASSWORD_TOO_LONG:
        return {ExitPasswordRefused, "the password is too long: " + PasswordRule};
    case TV_MOUNT_BAD_LETTER_OR_NO_MEMORY:
        // The tool checks the letter itself, so only the other cause is left.
        return {ExitNoResources, "out of memory, or " + Drive(letter) + " is no drive letter"};
    case TV_MOUNT_CANNOT_OPEN:
        return {ExitIo, path + " cannot be opened for reading (no access, or another program "
                               "holds it open for writing)"};
    case TV_MOUNT_NO_PATH_OR_READ_FAILED:
        return {ExitIo, "the vault header of " + path + " cannot be read"};
    case TV_MOUNT_NOT_A_VAULT:
        return {ExitNotVault, path + " is not a vault"};
    case TV_MOUNT_WRONG_PASSWORD:
        // A wrong password has its own exit code, apart from ExitPasswordRefused for one that
        // breaks the rule, so a script can tell when to ask again.
        return {ExitWrongPassword, "wrong password"};
    case TV_MOUNT_NO_DRIVER:
        return NoDriverOutcome();
    case TV_MOUNT_REQUEST_FAILED:
        return {ExitIo, "the request to the vault disk driver failed"};
    case TV_MOUNT_PATH_TOO_LONG_OR_SIZE_MISMATCH:
        // Two causes share this status and cannot be told apart here, so the sentence gives both.
        return {ExitIo, "the vault header of " + path +
                            " is damaged (its two disk sizes differ), or the path is too long"};
    default:
        return Unknown("MountDisk", status);
    }
}

// The status alone cannot tell an empty letter from a vault in use, so the caller passes
// vaultOnLetter. It is looked at only after a refusal and has no effect on the other answers.
Outcome DismountOutcome(uint32_t status, char letter, bool force, bool vaultOnLetter) {
    switch (status) {
    case TV_DISMOUNT_OK:
        return {ExitOk, "dismounted " + Drive(letter)};
    case TV_DISMOUNT_REFUSED:
    case TV_DISMOUNT_REFUSED_BIT0_SET:
        // Tested before the busy answer, because a hint about --force would mislead where nothing
        // is mounted.
        if (!vaultOnLetter) {
            return {ExitNotMounted, "no vault is mounted on " + Drive(letter)};
        }
        // The hint is dropped once force was used, as there is nothing stronger left to suggest.
        return {ExitBusy, "the vault disk driver refused to dismount " + Drive(letter) +
                              (force ? "" : " (is it in use? --force asks harder)")};
    case TV_DISMOUNT_NO_DRIVER:
        return NoDriverOutcome();
    case TV_DISMOUNT_BAD_LETTER:
        return {ExitUsage, Drive(letter) + " is no drive letter"};
    case TV_DISMOUNT_REQUEST_FAILED:
        return {ExitIo, "the request to the vault disk driver failed"};
    default:
        return Unknown("DismountDisk", status);
    }
}

Outcome ChangeOutcome(uint32_t status, const std::string& path, char mountedLetter) {
    switch (status) {
    case TV_CHANGE_OK:
        return {ExitOk, "changed the password of " + path};
    case TV_CHANGE_NOT_A_VAULT:
        return {ExitNotVault, path + " is not a vault"};
    case TV_CHANGE_MOUNT_STATE_UNKNOWN:
        // Words the two driver causes itself instead of calling NoDriverOutcome, because the
        // sentence must go on to say that the password was left as it was.
        return {ExitNoDriver,
                std::string(DriverRefusesUs() ? DriverRefusalSentence()
                                              : "the vault disk driver is not running") +
                    ", so whether " + path +
                    " is mounted cannot be learnt; its password is not changed"};
    case TV_CHANGE_MOUNTED:
        // The letter is optional knowledge: a value outside A to Z, such as 0, selects the
        // sentence without one, so no stray character gets printed.
        if (mountedLetter >= 'A' && mountedLetter <= 'Z') {
            return {ExitBusy, "the vault is mounted on " + Drive(mountedLetter) +
                                  " and its password cannot be changed"};
        }
        return {ExitBusy, "the vault is mounted and its password cannot be changed"};
    case TV_CHANGE_CANNOT_OPEN:
        return {ExitIo, path + " cannot be opened for reading and writing (read-only, or in "
                               "use by another program)"};
    case TV_CHANGE_NO_MEMORY:
        return {ExitNoResources, "out of memory"};
    case TV_CHANGE_CANNOT_READ_HEADER:
        return {ExitIo, "the vault header of " + path + " cannot be read, or it is damaged"};
    case TV_CHANGE_WRONG_PASSWORD:
        return {ExitWrongPassword, "wrong password"};
    case TV_CHANGE_NO_CURRENT_PASSWORD:
    case TV_CHANGE_NO_NEW_PASSWORD:
        return {ExitPasswordRefused, "no password was given"};
    case TV_CHANGE_CURRENT_TOO_SHORT:
    case TV_CHANGE_NEW_TOO_SHORT:
        // Current and new password share the case, and the status picks the first words: "the new
        // password is too short" or "the password is too short", each followed by the rule.
        return {ExitPasswordRefused,
                std::string(status == TV_CHANGE_NEW_TOO_SHORT ? "the new" : "the") +
                    " password is too short: " + PasswordRule};
    case TV_CHANGE_CURRENT_TOO_LONG:
    case TV_CHANGE_NEW_TOO_LONG:
        return {ExitPasswordRefused,
                std::string(status == TV_CHANGE_NEW_TOO_LONG ? "the new" : "the") +
                    " password is too long: " + PasswordRule};
    case TV_CHANGE_CANNOT_WRITE_HEADER:
        // Unlike the failures above, this one may leave a partly written header, so the sentence
        // warns of damage to the vault itself.
        return {ExitIo, "the vault header of " + path +
                            " cannot be written back; the vault may be damaged"};
    default:
        return Unknown("ChangeVaultPassword", status);
    }
}

// Success carries no sentence: the call answers a question, and the caller words what it learnt.
Outcome FileStatusOutcome(uint32_t status, const std::string& path) {
    switch (status) {
    case TV_STATUS_OK:
        return {ExitOk, ""};
    case TV_STATUS_NO_DRIVER:
        return NoDriverOutcome();
    case TV_STATUS_REQUEST_FAILED:
        return {ExitIo, "the request to the vault disk driver failed"};
    case TV_STATUS_NOT_A_VAULT:
        return {ExitNotVault, path + " is not a vault"};
    case TV_STATUS_NOTHING_ASKED:
        return {ExitUsage, "nothing was asked"};
    case TV_STATUS_BAD_PATH:
        // The status says only that the path is bad; the sentence gives the length limit as the
        // reason.
        return {ExitUsage, PathTooLong};
    case TV_STATUS_NO_MEMORY:
        return {ExitNoResources, "out of memory"};
    default:
        return Unknown("GetVaultFileStatus", status);
    }
}

Outcome FromLetterOutcome(uint32_t status, char letter) {
    switch (status) {
    case TV_FROM_LETTER_OK:
        return {ExitOk, ""};
    case TV_FROM_LETTER_NO_DRIVER:
        return NoDriverOutcome();
    case TV_FROM_LETTER_REQUEST_FAILED:
        return {ExitIo, "the request to the vault disk driver failed"};
    case TV_FROM_LETTER_NO_VAULT:
        // An empty letter is an answer of its own here, with the same exit code and words that
        // DismountOutcome uses, so scripts can treat both alike.
        return {ExitNotMounted, "no vault is mounted on " + Drive(letter)};
    case TV_FROM_LETTER_BAD_LETTER:
        return {ExitUsage, Drive(letter) + " is no drive letter"};
    case TV_FROM_LETTER_NO_BUFFER:
    case TV_FROM_LETTER_BUFFER_TOO_SMALL:
        // Both buffer statuses end in one sentence, as neither is something the user can put right
        // with other arguments.
        return {ExitIo, "the vault disk driver gave a path longer than a path can be"};
    case TV_FROM_LETTER_NO_MEMORY:
        return {ExitNoResources, "out of memory"};
    default:
        return Unknown("GetVaultFromDriveLetter", status);
    }
}

} // namespace tv::cli
