// The commands on drive letters: dismount, which, list.
#include "commands.h"
#include "exit_codes.h"
#include "folder_commands.h"
#include "text.h"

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
    // length must not exceed the size of bytes. Requiring i + 1 < length drops an odd last byte: a
    // length of 5 gives two units, and a length of 0 gives none.
    std::u16string units;
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        // Low byte first, whatever the processor's own order: 0x41 0x00 becomes 0x0041, "A".
        units.push_back(char16_t(bytes[i] | bytes[i + 1] << 8));
    }
    // Strips every trailing zero, so a reply of nothing but zeros becomes the empty path, which
    // the callers take to mean another user's vault.
    while (!units.empty() && units.back() == 0) {
        units.pop_back();
    }
    std::string text;
    if (Utf16ToUtf8(units, text)) {
        return text;
    }
    // Replaces every surrogate, halves of valid pairs included: one good pair plus one stray unit
    // shows as three U+FFFD. No surrogate is then left to stop the second conversion.
    for (char16_t& unit : units) {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            unit = 0xFFFD;
        }
    }
    Utf16ToUtf8(units, text);
    return text;
}

bool LetterOperand(const Arguments& args, char& letter, int& code) {
    if (!ReadLetterOperand(args.Operands[0], letter)) {
        code = Fail(args, {ExitUsage, "'" + args.Operands[0] +
                                          "' is no drive letter: give one "
                                          "of A to Z"});
        return false;
    }
    return true;
}

// The driver names a vault's file only to the user who mounted it and to
// root: for anyone else the path is empty.
std::string JsonEntry(char letter, const std::string& path) {
    return "{\"letter\":" + JsonString(std::string(1, letter)) +
           ",\"path\":" + (path.empty() ? "null" : JsonString(path)) +
           ",\"folder\":" + JsonFolder(true, letter) + "}";
}

std::string ShownPath(const std::string& path) {
    return path.empty() ? "(another user's vault)" : path;
}

// The folder as a text line's tail, empty when there is none.
std::string FolderTail(char letter) {
    const std::string folder = FolderOfLetter(letter);
    return folder.empty() ? "" : "  (files at " + folder + ")";
}

} // namespace

// path is written only on TV_FROM_LETTER_OK. That status with an empty path is a valid answer: the
// letter holds a vault whose file the driver will not name.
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

int RunDismount(const Arguments& args) {
    char letter = 0;
    int code = 0;
    // A vault's folder names its letter; anything else must be a letter.
    const bool folder = args.Operands.size() == 1 && LetterOfFolder(args.Operands[0], letter);
    if (!folder && !LetterOperand(args, letter, code)) {
        return code;
    }
    const bool hadFolder = !FolderOfLetter(letter).empty();
    if (!LeaveFolder(args, letter, code)) {
        return code;
    }
    const uint32_t status = hadFolder ? DismountAfterFolder(letter, args.Force)
                                      : DismountDisk(letter, args.Force ? 1u : 0u);
    const bool refused = status == TV_DISMOUNT_REFUSED || status == TV_DISMOUNT_REFUSED_BIT0_SET;
    const Outcome outcome =
        DismountOutcome(status, letter, args.Force, refused && IsDriveVault(letter) != 0);
    if (status != TV_DISMOUNT_OK) {
        return Fail(args, outcome);
    }
    Say(args, outcome.Sentence);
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
    // The lookup succeeded, so this is a lack of permission and not an empty letter. RunList shows
    // such a vault with a placeholder instead.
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
        if (status == TV_FROM_LETTER_NO_VAULT) {
            continue;
        }
        // Any status other than "no vault" ends the whole listing. Output waits until after the
        // loop, so no partial list is printed before the failure.
        if (status != TV_FROM_LETTER_OK) {
            return Fail(args, FromLetterOutcome(status, letter));
        }
        json += (json.empty() ? "" : ",") + JsonEntry(letter, path);
        text += (text.empty() ? "" : "\n") + std::string(1, letter) + ":  " + ShownPath(path) +
                FolderTail(letter);
    }
    if (args.Json) {
        Say(args, "{\"mounted\":[" + json + "]}");
    } else {
        // Finding no vault is still a success: this sentence, or {"mounted":[]} with --json.
        Say(args, text.empty() ? "no vault is mounted" : text);
    }
    return ExitOk;
}

} // namespace tv::cli
