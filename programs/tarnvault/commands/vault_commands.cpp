// The commands on a vault file: info, passwd, mount, status.
#include "output/causes.h"
#include "commands.h"
#include "text/exit_codes.h"
#include "system/folder.h"
#include "folder_commands.h"
#include "passwords/password.h"
#include "passwords/password_check.h"
#include "idle_watcher.h"
#include "table_commands.h"
#include "vaults_table.h"
#include "system/driver_reach.h"
#include "system/paths.h"
#include "text/text.h"

#include "format/vault_header.h"
#include "tarnvault.h"

namespace tv::cli {

namespace {

// The value comes back ready to paste after a JSON key: a quoted string such as "T" for a mounted
// vault, the bare word null otherwise. The letter is not looked at unless mounted is true, so
// callers may pass whatever they hold.
std::string JsonLetter(bool mounted, char letter) {
    return mounted ? JsonString(std::string(1, letter)) : "null";
}

// Three values, not two: a vault that is not mounted is neither writable nor read-only, so it gets
// null instead of false.
std::string JsonReadOnly(bool mounted, char letter) {
    return mounted ? (ServedReadOnly(letter) ? "true" : "false") : "null";
}

// Null has two causes here: the vault is not mounted, or it is mounted and ServedDisk names no
// disk for its letter.
std::string JsonServed(bool mounted, char letter) {
    const auto served = mounted ? ServedDisk(letter) : std::nullopt;
    return served ? JsonString(*served) : "null";
}

// What IsFileVault reports of a vault.
struct VaultFacts {
    uint8_t Version = 0;
    uint32_t HeaderSize = 0;
    uint64_t DiskSize = 0;
};

// The one path operand of a command on a vault file, which must be a vault.
bool VaultOperand(const Arguments& args, VaultPath& path, VaultFacts& facts, int& code) {
    std::string error;
    // The first operand is read without a check, so the caller must come with at least one;
    // RunMount makes sure of that itself before it gets here.
    if (!ReadPathOperand(args.Operands[0], path, error)) {
        code = Fail(args, {ExitUsage, error});
        return false;
    }
    // Zero means the file is no vault; the three facts are meant for use only after a true return.
    // On false, the failure has already gone through Fail, and the caller just returns code.
    if (IsFileVault(Library(path.Wide), &facts.Version, &facts.HeaderSize, &facts.DiskSize) == 0) {
        code = Fail(args, WhyNotVault(path.Shown, path.Wide));
        return false;
    }
    return true;
}

// Mounted is false both for a vault known not to be mounted and for one whose state could not be
// learned. Only Status tells the two apart, so a caller to whom the difference matters must test
// it first. Letter has a meaning only while Mounted is true.
struct MountState {
    uint32_t Status;
    bool Mounted;
    char Letter;
};

// The answer is a snapshot: the vault can be mounted or dismounted right after it, which is why
// RunPasswd asks a second time once a change has been refused.
MountState AskMountState(const VaultPath& path) {
    uint8_t mounted = 0;
    char letter = 0;
    const uint32_t status = GetVaultFileStatus(Library(path.Wide), &mounted, &letter);
    return {status, status == TV_STATUS_OK && mounted != 0, letter};
}

} // namespace

// Tells what the header holds even when the mount state cannot be learned: without the driver the
// command still ends with ExitOk and calls the state unknown. RunStatus, whose whole answer is
// that state, fails instead.
int RunInfo(const Arguments& args) {
    VaultPath path;
    VaultFacts facts;
    int code = 0;
    if (!VaultOperand(args, path, facts, code)) {
        return code;
    }
    const uint8_t version = facts.Version;
    const uint32_t headerSize = facts.HeaderSize;
    const uint64_t diskSize = facts.DiskSize;
    if (ReadableByOthers(path.Wide)) {
        Warn(args, path.Shown + " is readable by other users, who can try passwords against "
                                "its header offline; make it private with chmod 600");
    }
    const MountState state = AskMountState(path);
    // Keeps "not mounted" apart from "cannot tell", which state.Mounted alone merges.
    const bool known = state.Status == TV_STATUS_OK;
    // The letter's disk, folder and mode are asked for only when mounted, since otherwise there is
    // no letter to ask about.
    const auto served = state.Mounted ? ServedDisk(state.Letter) : std::nullopt;
    const std::string folder = state.Mounted ? FolderOfLetter(state.Letter) : "";
    const bool readOnly = state.Mounted && ServedReadOnly(state.Letter);
    // With no driver running the object has driver_running false, mounted null, and null for
    // letter, disk_file and read_only. With the driver there and the vault not mounted, mounted is
    // false and those three are still null, so a script should read mounted first.
    if (args.Json) {
        Say(args,
            "{\"path\":" + JsonString(path.Full) + ",\"version\":" + std::to_string(version) +
                ",\"header_size\":" + std::to_string(headerSize) +
                ",\"disk_size\":" + std::to_string(diskSize) +
                ",\"disk_size_human\":" + JsonString(HumanSize(diskSize)) +
                ",\"driver_running\":" + (state.Status == TV_STATUS_NO_DRIVER ? "false" : "true") +
                ",\"mounted\":" + (known ? (state.Mounted ? "true" : "false") : "null") +
                ",\"letter\":" + JsonLetter(state.Mounted, state.Letter) +
                ",\"disk_file\":" + JsonServed(state.Mounted, state.Letter) +
                ",\"folder\":" + JsonFolder(state.Mounted, state.Letter) +
                ",\"read_only\":" + JsonReadOnly(state.Mounted, state.Letter) + "}");
        return ExitOk;
    }
    // The order of the cases counts: mounted, then known not to be, then no driver, and last any
    // other status in its own words. A mounted vault on T reads "on T:", with ", read-only" added
    // where it applies.
    std::string where;
    if (state.Mounted) {
        where = std::string("on ") + state.Letter + ":" + (readOnly ? ", read-only" : "");
    } else if (known) {
        where = "no";
    } else if (state.Status == TV_STATUS_NO_DRIVER) {
        where =
            std::string("unknown: ") +
            (DriverRefusesUs() ? DriverRefusalSentence() : "the vault disk driver is not running");
    } else {
        where = "unknown: " + FileStatusOutcome(state.Status, path.Shown).Sentence;
    }
    Say(args, path.Shown + ": a vault\n  version:      " + std::to_string(version) +
                  "\n  header size:  " + std::to_string(headerSize) + " bytes" +
                  "\n  disk size:    " + std::to_string(diskSize) + " bytes (" +
                  HumanSize(diskSize) + ")" + "\n  mounted:      " + where +
                  (served ? "\n  disk served:  " + Printable(*served) : "") +
                  (folder.empty() ? "" : "\n  folder:       " + Printable(folder)));
    return ExitOk;
}

int RunStatus(const Arguments& args) {
    VaultPath path;
    VaultFacts facts;
    int code = 0;
    if (!VaultOperand(args, path, facts, code)) {
        return code;
    }
    const MountState state = AskMountState(path);
    // From here on the state is known, so the JSON below needs no null for mounted, unlike that of
    // RunInfo.
    if (state.Status != TV_STATUS_OK) {
        // The file passed IsFileVault a moment ago, yet this second look can still refuse it;
        // WhyNotVault then gives the same kind of explanation as the first check does.
        if (state.Status == TV_STATUS_NOT_A_VAULT) {
            return Fail(args, WhyNotVault(path.Shown, path.Wide));
        }
        return Fail(args, FileStatusOutcome(state.Status, path.Shown));
    }
    if (args.Json) {
        Say(args, "{\"path\":" + JsonString(path.Full) +
                      ",\"mounted\":" + (state.Mounted ? "true" : "false") +
                      ",\"letter\":" + JsonLetter(state.Mounted, state.Letter) +
                      ",\"disk_file\":" + JsonServed(state.Mounted, state.Letter) +
                      ",\"folder\":" + JsonFolder(state.Mounted, state.Letter) +
                      ",\"read_only\":" + JsonReadOnly(state.Mounted, state.Letter) + "}");
        return ExitOk;
    }
    if (!state.Mounted) {
        Say(args, path.Shown + " is not mounted");
        return ExitOk;
    }
    const auto served = ServedDisk(state.Letter);
    const std::string folder = FolderOfLetter(state.Letter);
    // The idle time is looked up by letter and folder together, and an empty answer leaves its
    // clause out of the sentence.
    const std::string idle = IdleTail(state.Letter, folder);
    Say(args, path.Shown + " is mounted on " + state.Letter + ":" +
                  (ServedReadOnly(state.Letter) ? ", read-only" : "") +
                  (served ? "; its disk is served as " + Printable(*served) : "") +
                  (folder.empty() ? "" : "; its files are at " + Printable(folder)) +
                  (idle.empty() ? "" : "; dismounted when idle for " + idle));
    return ExitOk;
}

// Everything that can be refused without a password is refused first: the arguments, the file, its
// access, its mount state, its header. Then the current password is checked here against the
// header, and only after that is a new one asked for and both handed to ChangeVaultPassword.
int RunPasswd(const Arguments& args) {
    VaultPath path;
    VaultFacts facts;
    PasswordOrigin currentOrigin;
    PasswordOrigin nextOrigin;
    uint32_t tries = 0;
    int code = 0;
    // The checks run left to right and stop at the first failure, whose exit code is the one left
    // in code.
    if (!ReadTries(args, tries, code) || !PasswordOrigins(args, currentOrigin, nextOrigin, code) ||
        !VaultOperand(args, path, facts, code)) {
        return code;
    }
    const char* unchanged = "its password cannot be changed";
    const Access access = FileAccess(path.Wide, true);
    if (access == Access::Denied || access == Access::ReadOnly) {
        return Fail(args, NoAccessOutcome(access, path.Shown, unchanged));
    }
    // Refused before any password is asked for, as the library would refuse.
    const MountState state = AskMountState(path);
    // Not knowing is enough to refuse: a mounted vault must not have its password changed, so an
    // unknown state is treated as a reason to stop. RunMount is less strict and stops only for a
    // missing driver.
    if (state.Status != TV_STATUS_OK) {
        return Fail(args, ChangeOutcome(TV_CHANGE_MOUNT_STATE_UNKNOWN, path.Shown, 0));
    }
    if (state.Mounted) {
        return Fail(args, ChangeOutcome(TV_CHANGE_MOUNTED, path.Shown, state.Letter));
    }
    // The header's bytes are read once and kept, so each try below is checked against the same
    // copy without opening the file again.
    const FileStart start = ReadFileStart(path.Wide, VaultHeaderSize);
    if (start.Result != Access::Granted) {
        return Fail(args, WhyNotVault(path.Shown, path.Wide));
    }
    // These are references to storage that outlives this function, not locals, so a password stays
    // there until it is wiped; returning does not clear it.
    Password& current = CurrentPassword();
    Password& next = NewPassword();
    const std::string prompt = "Current password for " + path.Shown + ": ";
    // The current password is known right (or wrong) before a new one is
    // asked for.
    HeaderCheck opened = HeaderCheck::WrongPassword;
    // Starting from WrongPassword lets the first pass run without asking TryAgain. After one wrong
    // password tried is 1, and TryAgain decides from the origin and the limit whether there is a
    // second pass. Any other result of the check ends the loop.
    for (uint32_t tried = 0; opened == HeaderCheck::WrongPassword &&
                             (tried == 0 || TryAgain(currentOrigin, tried, tries));
         ++tried) {
        const AskResult asked = AskPassword(currentOrigin, prompt.c_str(), current);
        if (asked != AskResult::Ok) {
            return Fail(args, AskOutcome(asked, false, currentOrigin));
        }
        opened = CheckPassword(start.Bytes, current.Units);
        if (opened == HeaderCheck::WrongPassword) {
            // A wrong password is cleared before the next prompt or the failure below, so nothing
            // of it remains in the shared storage.
            Wipe(&current, sizeof current);
        }
    }
    // Still wrong here means that TryAgain allowed no further pass. Results other than
    // WrongPassword go on, and the status of ChangeVaultPassword has the last word on them.
    if (opened == HeaderCheck::WrongPassword) {
        return Fail(args, ChangeOutcome(TV_CHANGE_WRONG_PASSWORD, path.Shown, 0));
    }
    const AskResult asked =
        AskNewPassword(nextOrigin, "New password: ", "Repeat the new password: ", next);
    if (asked != AskResult::Ok) {
        // The current password was accepted and is still held at this point, so this early return
        // has to clear it.
        Wipe(&current, sizeof current);
        return Fail(args, AskOutcome(asked, true, nextOrigin));
    }
    const uint32_t status =
        ChangeVaultPassword(Library(path.Wide), Library(current), Library(next));
    // Both are wiped before the status is looked at, so that none of the returns below can leave
    // them behind. sizeof on a reference gives the size of the Password itself, so the whole
    // object is covered.
    Wipe(&current, sizeof current);
    Wipe(&next, sizeof next);
    // Access was fine before the prompts but may have changed while they waited. Asking again
    // turns a bare "cannot open" into the real cause where there is one.
    if (status == TV_CHANGE_CANNOT_OPEN) {
        const Access now = FileAccess(path.Wide, true);
        if (now == Access::Denied || now == Access::ReadOnly) {
            return Fail(args, NoAccessOutcome(now, path.Shown, unchanged));
        }
    }
    if (status != TV_CHANGE_OK) {
        // The vault was not mounted when first asked, so a refusal for being mounted means it
        // happened since; the letter has to be fetched anew for the message.
        const char letter = status == TV_CHANGE_MOUNTED ? AskMountState(path).Letter : 0;
        return Fail(args, ChangeOutcome(status, path.Shown, letter));
    }
    Say(args, ChangeOutcome(status, path.Shown, 0).Sentence);
    return ExitOk;
}

// Also the way in for table entries: MountEntry calls this with All cleared, the entry's file as
// the one operand and At set to its folder. Because At is set, the table is not searched again, so
// the calls cannot go round in a circle.
int RunMount(const Arguments& args) {
    // The first test fails in two cases: --all together with operands, and neither of them. The
    // nested choice below then picks the sentence: --all given, --key-files-only without it, or
    // the general usage.
    if (args.All != args.Operands.empty() || (args.KeyFilesOnly && !args.All)) {
        return UsageFailure(args, args.All            ? "mount --all takes no operands"
                                  : args.KeyFilesOnly ? "--key-files-only goes with --all"
                                                      : UsageSentence(*FindCommand("mount")));
    }
    if (args.All) {
        return RunMountAll(args);
    }
    uint32_t idleSeconds = 0;
    // Read before the table is consulted, so a malformed --idle is refused even when the operand
    // turns out to be an entry's name.
    if (args.Idle && !ReadDuration(*args.Idle, idleSeconds)) {
        return Fail(args, {ExitUsage,
                           "'" + *args.Idle + "' is no duration for --idle: give 90s, 30m or 2h"});
    }
    // A lone operand that may name a table entry is let through without --at, because the entry
    // brings its own folder.
    if (args.Idle && !args.At &&
        !(args.Operands.size() == 1 && NamesTableEntry(args.Operands[0]))) {
        return Fail(args, {ExitUsage, "--idle is for a folder: give --at DIR"});
    }
    if (!args.At && args.Operands.size() == 1 && NamesTableEntry(args.Operands[0])) {
        bool found = false;
        const int named = RunMountNamed(args, found);
        // found is also true when the table could not be read, and named is then that failure's
        // code. When it is false nothing has been mounted or said, and the operand goes on as a
        // path.
        if (found) {
            return named;
        }
    }
    char letter = 0;
    const bool letterGiven = args.Operands.size() == 2;
    if (letterGiven && !ReadLetterOperand(args.Operands[1], letter)) {
        return Fail(args, {ExitUsage, "'" + args.Operands[1] +
                                          "' is no drive letter: give one "
                                          "of A to Z"});
    }
    // Stays 0 without --options. The read-only bit is added to this number later, so the other
    // bits given by the user are kept.
    uint32_t options = 0;
    if (args.Options && !ParseWord(*args.Options, options)) {
        return Fail(args, {ExitUsage, "'" + *args.Options +
                                          "' is not a 32-bit number for "
                                          "--options"});
    }
    if ((args.At || args.ReadOnly) && !FoldersSupported()) {
        return Fail(args, {ExitUsage, std::string(args.At ? "--at" : "--read-only") +
                                          " is for Linux: on Windows a vault is its drive letter"});
    }
    if (args.At && !IsFolder(*args.At)) {
        std::u16string wide;
        // Looked up only to choose the message: something that is there but is no folder, or
        // nothing at all. A name that cannot be converted counts as not there.
        const bool there = Utf8ToUtf16(*args.At, wide) && PathEntry(wide) == Entry::Present;
        return Fail(args,
                    {ExitNotVault,
                     there ? Printable(*args.At) + " is not a folder: --at takes an empty folder"
                           : Printable(*args.At) + " does not exist: make it first (mkdir " +
                                 Printable(*args.At) + ")"});
    }
    std::string why;
    if (args.At && !CanMountFolders(why)) {
        return Fail(args, {ExitNoAccess, why});
    }
    if (const std::string missing = args.At ? MissingForMounting() : ""; !missing.empty()) {
        return Fail(args, {ExitIo, "no folder can be mounted: " + missing});
    }
    // All folder checks come before the vault is mounted on a letter, so a bad --at leaves nothing
    // mounted behind it.
    if (args.At && !IsEmptyFolder(*args.At)) {
        return Fail(args, {ExitBusy, Printable(*args.At) +
                                         " is not empty, and the vault's files would hide "
                                         "what it holds: give an empty folder"});
    }
    VaultPath path;
    VaultFacts facts;
    PasswordOrigin origin;
    PasswordOrigin unused;
    uint32_t tries = 0;
    int code = 0;
    if (!ReadTries(args, tries, code) || !PasswordOrigins(args, origin, unused, code) ||
        !VaultOperand(args, path, facts, code)) {
        return code;
    }
    // Refusals the driver would give, before a password is asked for.
    const MountState state = AskMountState(path);
    if (state.Status == TV_STATUS_NO_DRIVER) {
        return Fail(args, NoDriverOutcome());
    }
    if (state.Mounted) {
        return Fail(args, {ExitBusy, path.Shown + " is mounted on " + state.Letter + ": already"});
    }
    uint32_t pickStatus = 0;
    // letter is still 0 unless the user gave one. From here on it names the drive to use,
    // whichever way it was chosen.
    if (!letterGiven && !PickFreeLetter(letter, pickStatus)) {
        return Fail(args, pickStatus == TV_FROM_LETTER_NO_DRIVER
                              ? NoDriverOutcome()
                              : Outcome{ExitBusy, "no drive letter is free: dismount a vault"});
    }
    // PickFreeLetter is skipped for a letter the user gave, so this is where such a letter is
    // found to be taken by another vault.
    if (IsDriveVault(letter) != 0) {
        return Fail(args, {ExitBusy, std::string("a vault is mounted on ") + letter + ": already"});
    }
    // A vault file that cannot be written is served read-only (bit 0).
    const bool readOnly = FoldersSupported() && (args.ReadOnly || !FileWritable(path.Wide));
    // Said only when the mode was not asked for, so that the user learns why writing will not
    // work.
    if (readOnly && !args.ReadOnly) {
        Say(args, path.Shown + " cannot be written here: mounting it read-only");
    }
    if (readOnly) {
        options |= MountReadOnlyBit;
    }
    AskResult asked = AskResult::Ok;
    const uint32_t status = MountAsking(path, origin, tries, letter, options, asked);
    // The result of asking is looked at before status, so a prompt that failed is reported as such
    // and not as a refused mount.
    if (asked != AskResult::Ok) {
        return Fail(args, AskOutcome(asked, false, origin));
    }
    // Where it cannot be served read-only, the driver opens the vault file
    // for writing, and a read-only one is refused.
    if (status == TV_MOUNT_NO_PASSWORD_OR_REFUSED && !readOnly &&
        FileAccess(path.Wide, true) == Access::ReadOnly) {
        return Fail(args, {ExitNoAccess, "the vault disk driver cannot mount " + path.Shown +
                                             ": the file is read-only (a read-only file "
                                             "system, or a file marked read-only), and the "
                                             "driver writes to the vault file"});
    }
    // Made before the test because both ways need it: as the failure, or for the sentence that
    // opens the success message.
    const Outcome outcome = MountOutcome(status, path.Shown, letter);
    if (status != TV_MOUNT_OK) {
        return Fail(args, outcome);
    }
    const std::string picked = letterGiven ? "" : " (a free letter)";
    const std::string mode = readOnly ? ", read-only" : "";
    if (args.At) {
        std::string folder;
        // The vault is already on its letter here; this second step makes its files show in the
        // folder and gives back the folder's path for the message and the watcher.
        code = MountAtFolder(args, letter, readOnly, folder);
        if (code != ExitOk) {
            return code;
        }
        std::string idle;
        // A watcher that does not start is no failure of the mount: the user is warned and the
        // exit code stays ExitOk. The message repeats the duration as typed, such as 30m, while
        // the watcher gets it in seconds.
        if (args.Idle && StartIdleWatcher(args, letter, folder, idleSeconds)) {
            idle = "; dismounted when idle for " + *args.Idle;
        } else if (args.Idle) {
            Warn(args, "no watcher could be started: the folder stays mounted until dismounted");
        }
        Say(args,
            outcome.Sentence + picked + mode + "; its files are at " + Printable(folder) + idle);
        return code;
    }
    const auto served = ServedDisk(letter);
    Say(args, outcome.Sentence + picked + mode +
                  (served ? "; its disk is served as " + Printable(*served) : ""));
    // Both hints lead to --at, which is refused where folders are not supported, so nothing is
    // suggested there. A type of ext4, for example, gives "its ext4 files show in a folder" with
    // the two commands to run.
    if (served && FoldersSupported()) {
        std::string error;
        const std::string type = ProbeFileSystem(*served, error);
        SayNextStep(args, type.empty()
                              ? "the disk is raw: make a file system on it (mkfs.ext4 " +
                                    Printable(*served) +
                                    "), or dismount and mount it with --at DIR once it has one"
                              : "its " + type + " files show in a folder: tarnvault dismount " +
                                    std::string(1, letter) + ", then tarnvault mount " +
                                    path.Shown + " --at DIR");
    }
    return ExitOk;
}

} // namespace tv::cli
