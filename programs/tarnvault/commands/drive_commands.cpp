// The commands on drive letters: dismount, which, list.
#include "commands.h"
#include "text/exit_codes.h"
#include "system/folder.h"
#include "folder_commands.h"
#include "idle_watcher.h"
#include "table_commands.h"
#include "text/text.h"

#include "tarnvault.h"

#include <cstdint>
#include <vector>

namespace tv::cli {

namespace {

// The largest path the driver's reply can carry.
constexpr uint32_t ReplyPathBytes = TV_DRIVER_PATH_BYTES;

// The driver's path bytes, UTF-16LE with or without a terminator, as text;
// units that are not text show as U+FFFD.
std::string DriverPath(const std::vector<uint8_t>& bytes, uint32_t length) {
    // length must not exceed the size of bytes, since it alone bounds the reads. A single odd byte
    // at the end is ignored.
    std::u16string units;
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        // The low byte comes first: 0x3A 0x04 becomes the unit 0x043A.
        units.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    }
    while (!units.empty() && units.back() == 0) {
        units.pop_back();
    }
    std::string text;
    if (Utf16ToUtf8(units, text)) {
        return text;
    }
    // Conversion fails on surrogates without a partner. Once every unit from 0xD800 to 0xDFFF is
    // replaced, nothing is left that could fail, so the second result needs no test.
    for (char16_t& unit : units) {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
    }
    Utf16ToUtf8(units, text);
    return text;
}

// On false the message has already been given and code is set, so the caller only returns it.
bool LetterOperand(const Arguments& args, char& letter, int& code) {
    if (!ReadLetterOperand(args.Operands[0], letter)) {
        code = Fail(args, {ExitUsage, "'" + Printable(args.Operands[0]) +
                                          "' is no drive letter: give one "
                                          "of A to Z"});
        return false;
    }
    return true;
}

// dismount's operand: a letter, or a folder where a vault shows its files.
bool DismountOperand(const Arguments& args, char& letter, int& code) {
    const std::string& operand = args.Operands[0];
    // The folder is tried first: if a folder named m shows a vault's files, "m" means that vault
    // and not the letter M.
    if (LetterOfFolder(operand, letter) || ReadLetterOperand(operand, letter)) {
        return true;
    }
    if (IsFolder(operand)) {
        code = Fail(args, {ExitNotMounted, Printable(operand) +
                                               " is no vault's folder: no mounted vault shows "
                                               "its files there"});
        return false;
    }
    code = Fail(args, {ExitUsage, "'" + Printable(operand) +
                                      "' is neither a drive letter (A to Z) nor a mounted "
                                      "vault's folder"});
    return false;
}

// The driver names a vault's file only to the user who mounted it and to
// root: for anyone else the path is empty.
std::string JsonEntry(char letter, const std::string& path) {
    // The path is null when the driver withholds it, so a script can tell another user's vault
    // from one whose path is known.
    return "{\"letter\":" + JsonString(std::string(1, letter)) +
           ",\"path\":" + (path.empty() ? "null" : JsonString(path)) +
           ",\"folder\":" + JsonFolder(true, letter) +
           ",\"read_only\":" + (ServedReadOnly(letter) ? "true" : "false") + "}";
}

std::string ShownPath(const std::string& path) {
    return path.empty() ? "(another user's vault)" : Printable(path);
}

// The folder as a text line's tail, empty when there is none.
std::string FolderTail(char letter) {
    // Each part brings its own two leading spaces, so parts that do not apply leave no gap. A
    // writable vault with no folder and no idle limit gives an empty tail.
    const std::string folder = FolderOfLetter(letter);
    const std::string idle = IdleTail(letter, folder);
    return std::string(ServedReadOnly(letter) ? "  (read-only)" : "") +
           (folder.empty() ? "" : "  (files at " + Printable(folder) + ")") +
           (idle.empty() ? "" : "  (idle limit " + idle + ")");
}

} // namespace

// path is written only on TV_FROM_LETTER_OK, so callers pass an empty string. An OK status with an
// empty path means that the letter holds another user's vault.
uint32_t VaultOnLetter(char letter, std::string& path) {
    std::vector<uint8_t> bytes(ReplyPathBytes);
    uint32_t length = 0;
    const uint32_t status =
        GetVaultFromDriveLetter(letter, bytes.data(), uint32_t(bytes.size()), &length);
    if (status == TV_FROM_LETTER_OK) {
        path = DriverPath(bytes, length);
    }
    return status;
}

uint32_t MountAsking(const VaultPath& path, const PasswordOrigin& origin, uint32_t tries,
                     char letter, uint32_t options, AskResult& asked) {
    Password& password = CurrentPassword();
    const std::string prompt = "Password for " + path.Shown + ": ";
    asked = AskResult::Ok;
    // Starting from the wrong-password status lets the loop run its first round. Afterwards only a
    // wrong password leads to another: success or any other status ends it.
    uint32_t status = TV_MOUNT_WRONG_PASSWORD;
    // The first round skips TryAgain, since nothing has been tried. Later tried is the number of
    // wrong passwords so far: with tries 3, TryAgain is asked with 1, 2 and 3.
    for (uint32_t tried = 0;
         status == TV_MOUNT_WRONG_PASSWORD && (tried == 0 || TryAgain(origin, tried, tries));
         ++tried) {
        asked = AskPassword(origin, prompt.c_str(), password);
        // status is still the wrong-password one here, so the caller must look at asked first.
        if (asked != AskResult::Ok) {
            break;
        }
        status = MountDisk(Library(path.Wide), Library(password), letter, options);
        // The password is wiped straight after each attempt, whatever its result, and so is not
        // kept while the next one is asked for.
        Wipe(&password, sizeof password);
    }
    return status;
}

int RunDismount(const Arguments& args) {
    // Exactly one of --all and an operand must be given. The two sides are equal only then: --all
    // with no operand is true and true, an operand without --all is false and false.
    if (args.All != args.Operands.empty()) {
        return UsageFailure(args, args.All ? "dismount --all takes no operands"
                                           : UsageSentence(*FindCommand("dismount")));
    }
    if (args.All) {
        return RunDismountAll(args);
    }
    char letter = 0;
    int code = 0;
    if (!DismountOperand(args, letter, code)) {
        return code;
    }
    // This has to be read before LeaveFolder, after which the letter may no longer have a folder
    // to find. It decides which way of dismounting is used.
    const bool hadFolder = !FolderOfLetter(letter).empty();
    std::string cutOff;
    if (!LeaveFolder(args, letter, code, cutOff)) {
        return code;
    }
    const uint32_t status = hadFolder ? DismountAfterFolder(letter, args.Force)
                                      : DismountDisk(letter, args.Force ? 1u : 0u);
    const bool refused = status == TV_DISMOUNT_REFUSED || status == TV_DISMOUNT_REFUSED_BIT0_SET;
    std::string owner;
    // The driver is asked for the owner only after a refusal. An OK status with an empty path
    // identifies another user's vault, for which advice to use --force would be wrong.
    if (refused && IsDriveVault(letter) != 0 && VaultOnLetter(letter, owner) == TV_FROM_LETTER_OK &&
        owner.empty()) {
        // The driver names the file only to its owner and root, and lets
        // only them dismount it: --force would be refused as well.
        return Fail(args, {ExitNoAccess, std::string(1, letter) +
                                             ": holds another user's vault: only they and root "
                                             "may dismount it"});
    }
    Outcome outcome =
        DismountOutcome(status, letter, args.Force, refused && IsDriveVault(letter) != 0);
    const std::string& operand = args.Operands[0];
    // If the user types m, a folder m exists and letter M holds no vault, the sentence also points
    // to ./m, which cannot be read as a letter.
    if (outcome.Exit == ExitNotMounted && FoldersSupported() && IsFolder(operand)) {
        // "m" beside a folder m: the letter was meant, or the folder was.
        outcome.Sentence +=
            " (./" + Printable(operand) + " names the folder " + Printable(operand) + ")";
    }
    if (status != TV_DISMOUNT_OK) {
        return Fail(args, outcome);
    }
    Say(args, outcome.Sentence + cutOff);
    return ExitOk;
}

int RunWhich(const Arguments& args) {
    char letter = 0;
    int code = 0;
    if (!LetterOperand(args, letter, code)) {
        return code;
    }
    std::string path;
    const uint32_t status = VaultOnLetter(letter, path);
    if (status != TV_FROM_LETTER_OK) {
        return Fail(args, FromLetterOutcome(status, letter));
    }
    // Here the status was OK, so the letter does hold a vault: this is a matter of access and gets
    // a different exit code from an empty letter.
    if (path.empty()) {
        return Fail(args, {ExitNoAccess, std::string(1, letter) +
                                             ": holds another user's vault: only they and root "
                                             "may see which file it is"});
    }
    Say(args, args.Json ? JsonEntry(letter, path) : path);
    return ExitOk;
}

int RunList(const Arguments& args) {
    std::string json;
    std::string text;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string path;
        const uint32_t status = VaultOnLetter(letter, path);
        // An empty letter is the normal case and is skipped. Any other failure ends the command,
        // and since the output is gathered and printed only after the loop, no partial list
        // appears.
        if (status == TV_FROM_LETTER_NO_VAULT) {
            continue;
        }
        if (status != TV_FROM_LETTER_OK) {
            return Fail(args, FromLetterOutcome(status, letter));
        }
        json += (json.empty() ? "" : ",") + JsonEntry(letter, path);
        text += (text.empty() ? "" : "\n") + std::string(1, letter) + ":  " + ShownPath(path) +
                FolderTail(letter);
    }
    // With nothing mounted the JSON form is still a complete object with an empty array, while the
    // text form says so in words. Both exit with ExitOk.
    if (args.Json) {
        Say(args, "{\"mounted\":[" + json + "]}");
    } else {
        Say(args, text.empty() ? "no vault is mounted" : text);
    }
    return ExitOk;
}

} // namespace tv::cli
