/*
 * Picks drive letters, makes file systems on new vaults, shows them at folders and takes those
 * folders away again before a dismount. A letter is the common handle: ServedDisk turns it into
 * the disk file the driver serves, and that file is what gets probed, formatted or mounted. No
 * state is kept here, so each call asks the driver afresh. Order matters at the end of a mount:
 * LeaveFolder comes first and DismountAfterFolder second, because the loop device or fuse2fs
 * behind the folder holds the served disk. Failures travel as an Outcome or as the exit code that
 * Fail returns.
 */
#include "folder_commands.h"
#include "text/exit_codes.h"
#include "system/folder.h"
#include "system/driver_reach.h"
#include "text/text.h"

#include "tarnvault.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace tv::cli {

namespace {

std::string Drive(char letter) {
    return std::string(1, letter) + ":";
}

// A plain dismount right after the folder went may find the loop device or
// fuse2fs still letting go of the disk (their closes reach the driver late on
// a loaded machine): ask again for up to ten seconds.
uint32_t DismountSoon(char letter, uint32_t options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t status = DismountDisk(letter, options);
    // Only a refusal is worth asking again; success or another status returns at once. The first
    // request is made before the loop, so the disk is asked at least once whatever the clock says.
    while (status == TV_DISMOUNT_REFUSED && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = DismountDisk(letter, options);
    }
    return status;
}

// Cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    // text[end] is the first byte to be dropped. If it is a continuation byte, the cut would split
    // a character, so the end moves back to that character's lead byte. With "aé" (61 C3 A9) and a
    // limit of 2, text[2] is A9, so end becomes 1 and "a" is left.
    size_t end = bytes;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// Gives a list such as "12 (bash), 34 (vim)". An empty list still has to fill its place in the
// caller's sentence, hence the fallback words.
std::string HoldersText(const std::vector<Holder>& holders) {
    std::string text;
    for (const Holder& holder : holders) {
        text +=
            (text.empty() ? "" : ", ") + std::to_string(holder.Pid) + " (" + holder.Command + ")";
    }
    return text.empty() ? "a process this tool cannot see" : text;
}

} // namespace

bool PickFreeLetter(char& letter, uint32_t& status) {
    std::vector<uint8_t> path(65544);
    for (char candidate = 'D'; candidate <= 'Z'; ++candidate) {
        uint32_t length = 0;
        status = GetVaultFromDriveLetter(candidate, path.data(), uint32_t(path.size()), &length);
        // Without a driver no other letter can do better, so the search ends here and status keeps
        // the reason. MakeVaultFileSystem reads it to tell a missing driver from a full set of
        // letters.
        if (status == TV_FROM_LETTER_NO_DRIVER) {
            return false;
        }
        // A letter counts as free only on a plain "no vault" answer; one that gives another status
        // is passed over. The caller's letter is written only on success.
        if (status == TV_FROM_LETTER_NO_VAULT && !SystemDriveLetter(candidate)) {
            letter = candidate;
            return true;
        }
    }
    return false;
}

std::string FolderOfLetter(char letter) {
    const auto served = ServedDisk(letter);
    return served ? FolderOf(*served) : "";
}

std::string JsonFolder(bool mounted, char letter) {
    const std::string folder = mounted ? FolderOfLetter(letter) : "";
    return folder.empty() ? "null" : JsonString(folder);
}

// Judges by the owner's write bit in the served file's mode, without opening it: 0400 gives true,
// 0600 false. A letter with no served disk, or a status call that fails, also gives false.
bool ServedReadOnly(char letter) {
    const auto served = ServedDisk(letter);
    std::error_code error;
    const auto status =
        served ? std::filesystem::status(*served, error) : std::filesystem::file_status{};
    return served && !error &&
           (status.permissions() & std::filesystem::perms::owner_write) ==
               std::filesystem::perms::none;
}

bool ReadFileSystemOption(const Arguments& args, std::string& type, std::string& error) {
    type = args.FileSystem ? *args.FileSystem : FoldersSupported() ? "ext4" : "none";
    if (type != "ext4" && type != "exfat" && type != "none") {
        error = "'" + type +
                "' is no file system this tool makes: give ext4, "
                "exfat or none";
        return false;
    }
    if (type != "none" && !FoldersSupported()) {
        error = "on Windows the system formats the drive: give --filesystem none, or leave it out";
        return false;
    }
    // This comes after the default is settled, so --label alone is refused too in a build whose
    // default is "none".
    if (args.Label && type == "none") {
        error = "--label names a file system, and --filesystem none makes none";
        return false;
    }
    return true;
}

std::string FileSystemLabel(const Arguments& args, const std::string& type,
                            const std::string& path) {
    // For a path without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole
    // path is taken as the name.
    std::string label = args.Label ? *args.Label : path.substr(path.find_last_of('/') + 1);
    // Only a name taken from the file loses its ending: "/data/photos.tv" gives "photos", while a
    // --label of "photos.tv" stays as typed. The size test keeps a file named just ".tv" from
    // ending up with an empty label.
    if (!args.Label && label.size() > 3 && label.compare(label.size() - 3, 3, ".tv") == 0) {
        label.resize(label.size() - 3);
    }
    // ext4 keeps 16 bytes; exFAT 11 characters, taken here as bytes.
    return CutUtf8(label, type == "exfat" ? 11 : 16);
}

bool MakeVaultFileSystem(const std::u16string& vault, const char16_t* password,
                         const std::string& type, const std::string& label, Outcome& failure) {
    char letter = 0;
    uint32_t status = 0;
    if (!PickFreeLetter(letter, status)) {
        failure = status == TV_FROM_LETTER_NO_DRIVER
                      ? Outcome{ExitNoDriver, "the vault disk driver is not running, so no file "
                                              "system can be made"}
                      : Outcome{ExitBusy, "no drive letter is free to make the file system on"};
        return false;
    }
    status = MountDisk(Library(vault), reinterpret_cast<const TvChar16*>(password), letter, 0);
    if (status != TV_MOUNT_OK) {
        // The driver's log is quoted only for the status that covers both a missing password and a
        // refusal, where the number alone does not say which it was.
        const bool refused = status == TV_MOUNT_NO_PASSWORD_OR_REFUSED && !DriverLog().empty();
        failure = {status == TV_MOUNT_NO_DRIVER ? ExitNoDriver : ExitIo,
                   "the new vault could not be mounted to make its file system (MountDisk " +
                       std::to_string(status) + ")" + (refused ? "; " + DriverLog() : "")};
        return false;
    }
    const auto served = ServedDisk(letter);
    std::string error;
    bool made = false;
    if (!served) {
        error = "the driver serves no disk file for " + Drive(letter);
    } else {
        made = MakeFileSystem(*served, type, label, error);
    }
    // Runs whether or not the file system was made, so that a failed make does not leave the new
    // vault mounted on a letter the user never chose.
    status = DismountSoon(letter, 0);
    if (!made || status != TV_DISMOUNT_OK) {
        failure = {ExitIo, made ? "the new vault could not be dismounted after its file system "
                                  "was made (DismountDisk " +
                                      std::to_string(status) + ")"
                                : "no " + type + " file system could be made: " + error};
        // The plain request did not get through, so the forced one (option 1) is the last attempt.
        // Its result is not looked at, since the failure is already worded.
        if (status != TV_DISMOUNT_OK) {
            DismountDisk(letter, 1);
        }
        return false;
    }
    return true;
}

int MountAtFolder(const Arguments& args, char letter, bool readOnly, std::string& folder) {
    const auto served = ServedDisk(letter);
    Outcome failure{ExitIo, ""};
    std::string error;
    if (!served) {
        failure.Sentence = "the driver serves no disk file for " + Drive(letter) +
                           ", so there is no file system to show";
    } else {
        const std::string type = ProbeFileSystem(*served, error);
        folder = ResolvedPath(*args.At);
        // An empty type has two meanings. With no error the disk was read and holds no file
        // system; with an error the probe itself failed, and the last branch reports that text
        // without trying MountFolder.
        if (type.empty() && error.empty()) {
            failure = {ExitNotVault, "the vault's disk holds no file system, so nothing can be "
                                     "shown at " +
                                         *args.At +
                                         ": make one with mkfs.ext4 on its served disk (mount "
                                         "it without --at), or create vaults with --filesystem "
                                         "ext4"};
        } else if (bool notAllowed = false;
                   !type.empty() &&
                   MountFolder(*served, type, folder, readOnly, error, notAllowed)) {
            return ExitOk;
        } else {
            failure.Exit = notAllowed ? ExitNoAccess : ExitIo;
            failure.Sentence = error;
            // The advice to repair hangs on these words in the error text, so rewording that
            // message elsewhere would silently drop the hint.
            if (error.find("needs repair") != std::string::npos) {
                failure.Sentence +=
                    ": mend it with tarnvault check " + Printable(args.Operands[0]) + " --repair";
            }
        }
    }
    // Whatever probed or tried to mount the disk may still have it open, and a plain dismount
    // would then be refused.
    if (served) {
        WaitUntilDiskLetGo(*served);
    }
    DismountSoon(letter, 0);
    failure.Sentence += "; the vault is dismounted again";
    return Fail(args, failure);
}

bool LeaveFolder(const Arguments& args, char letter, int& code, std::string& cutOff) {
    const std::string folder = FolderOfLetter(letter);
    if (folder.empty()) {
        return true;
    }
    std::vector<Holder> holders;
    bool shut = false;
    std::string error;
    std::string note;
    switch (UnmountFolder(folder, args.Force, holders, shut, error, note)) {
    case UnmountResult::Done:
        if (!note.empty()) {
            Warn(args, note);
        }
        if (shut) {
            cutOff = "; cut off " + HoldersText(holders) + " in " + Printable(folder) +
                     ", which takes no writes until a vault is mounted there again (or chmod "
                     "u+w it)";
        }
        // A forced dismount does not wait for holders, so only the plain path spends time here.
        // The disk is still served at this point, as the vault itself has not been dismounted yet.
        if (const auto served = ServedDisk(letter); served && !args.Force) {
            WaitUntilDiskLetGo(*served);
        }
        return true;
    case UnmountResult::Busy:
        code = Fail(args, {ExitBusy, folder + " is in use by " + HoldersText(holders) +
                                         ": close what they hold there, or use --force; "
                                         "nothing was dismounted"});
        return false;
    case UnmountResult::Failed:
        break;
    }
    code = Fail(args, {ExitIo, error + "; nothing was dismounted"});
    return false;
}

// The force flag must match the one LeaveFolder acted on: forced asks once with option 1, plain
// asks with option 0 and repeats while refused.
uint32_t DismountAfterFolder(char letter, bool force) {
    return force ? DismountDisk(letter, 1) : DismountSoon(letter, 0);
}

bool LetterOfFolder(const std::string& operand, char& letter) {
    // MountAtFolder resolves the --at path through the same function, so a relative spelling of
    // the folder can still match by plain string comparison.
    const std::string wanted = ResolvedPath(operand);
    // Starts at A, not at D as PickFreeLetter does, because a user may name any letter for a
    // mount.
    for (char candidate = 'A'; candidate <= 'Z'; ++candidate) {
        if (IsDriveVault(candidate) != 0 && FolderOfLetter(candidate) == wanted) {
            letter = candidate;
            return true;
        }
    }
    return false;
}

void SayNextStep(const Arguments& args, const std::string& line) {
    Say(args, "next: " + line);
}

} // namespace tv::cli
