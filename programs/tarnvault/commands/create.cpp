// tarnvault create PATH --size SIZE
#include "commands.h"
#include "system/driver_reach.h"
#include "text/exit_codes.h"
#include "system/files.h"
#include "system/folder.h"
#include "folder_commands.h"
#include "making/make_vault.h"
#include "passwords/password.h"
#include "output/progress.h"
#include "system/made_file_guard.h"
#include "system/paths.h"
#include "system/streams.h"
#include "text/text.h"

#include "format/vault_header.h"
#include "tarnvault.h"

#include <cstdint>

namespace tv::cli {

namespace {

constexpr uint64_t SmallestDisk = TV_MIN_DISK_SIZE;
// The file is the header's room and the disk; its length must fit a signed
// 64-bit file offset.
constexpr uint64_t LargestDisk =
    (uint64_t(INT64_MAX) - VaultDataOffset) / VaultSectorSize * VaultSectorSize;
// The smallest disks on which mkfs makes a usable file system.
constexpr uint64_t SmallestExt4 = 1u << 20;
// The shifts give 1,048,576 bytes for ext4 and 4,194,304 for exfat. A disk of exactly that size is
// accepted, since RunCreate refuses only smaller ones.
constexpr uint64_t SmallestExfat = 4u << 20;

} // namespace

// size may already be written when this returns false, as with 1000, which parses but leaves 488
// over a multiple of 512. Callers may use it only after true.
bool ReadDiskSize(const std::string& text, uint64_t& size, std::string& error) {
    switch (ParseSize(text, size)) {
    case SizeParse::NotANumber:
        error = "'" + text + "' is not a size: give bytes, or a number with K, M, G or T";
        return false;
    case SizeParse::TooLarge:
        error = "the size " + text + " is too large";
        return false;
    case SizeParse::Ok:
        break;
    }
    if (size % VaultSectorSize != 0) {
        error = "the size " + text + " is not a multiple of " + std::to_string(VaultSectorSize) +
                " bytes";
        return false;
    }
    if (size < SmallestDisk) {
        error = "the size " + text + " is too small: a vault's disk has at least " +
                std::to_string(SmallestDisk) + " bytes";
        return false;
    }
    // This bound also protects RunCreate, which adds VaultDataOffset to the size: with a larger
    // one the sum would no longer fit a file offset.
    if (size > LargestDisk) {
        error = "the size " + text + " is too large";
        return false;
    }
    return true;
}

// All refusals that need no password come first, then the password, and only then is the file
// made. A new check belongs before the password, so that nobody types one in vain and no file is
// left to clean up.
int RunCreate(const Arguments& args) {
    if (!args.Size) {
        return UsageFailure(args, "create needs the disk's size: --size SIZE");
    }
    std::string error;
    uint64_t size = 0;
    if (!ReadDiskSize(*args.Size, size, error)) {
        return Fail(args, {ExitUsage, error});
    }
    VaultPath path;
    if (!ReadPathOperand(args.Operands[0], path, error)) {
        return Fail(args, {ExitUsage, error});
    }
    // The answer is kept because the cleanup depends on it: only a path that was Missing here may
    // be guarded and, after a failure, removed.
    const Entry before = PathEntry(path.Wide);
    if (before == Entry::Present) {
        return Fail(args, {ExitExists, path.Shown + " exists already; create never overwrites "
                                                    "a file"});
    }
    std::string type;
    if (!ReadFileSystemOption(args, type, error)) {
        return Fail(args, {ExitUsage, error});
    }
    // mkfs's own refusal of a disk too small says nothing a user can act on.
    const uint64_t smallest = type == "ext4" ? SmallestExt4 : type == "exfat" ? SmallestExfat : 0;
    if (size < smallest) {
        return Fail(args,
                    {ExitUsage, "the size " + *args.Size + " is too small for an " + type +
                                    " file system, which needs at least " + HumanSize(smallest) +
                                    ": give a larger --size, or --filesystem none for a "
                                    "raw disk"});
    }

    // The programs that make the file system, looked for before any work.
    if (const std::string missing = type != "none" ? MissingForMaking(type) : "";
        !missing.empty()) {
        return Fail(args, {ExitIo, "no " + type + " file system can be made: " + missing});
    }

    // The file system is made on the served disk: refused before any work
    // when no driver serves it.
    char letter = 0;
    // The letter is not handed on to the later steps. This call only finds out early that the
    // driver answers and that some letter is free; driver says which of the two failed.
    uint32_t driver = 0;
    if (type != "none" && !PickFreeLetter(letter, driver)) {
        return Fail(args, driver == TV_FROM_LETTER_NO_DRIVER
                              ? Outcome{ExitNoDriver,
                                        DriverRefusesUs()
                                            ? DriverRefusalSentence() + ", so no " + type +
                                                  " file system can be made"
                                            : "the vault disk driver must run to make the " + type +
                                                  " file system: start it, or pass "
                                                  "--filesystem none for a raw disk"}
                              : Outcome{ExitBusy, "no drive letter is free to make the file "
                                                  "system on: dismount a vault"});
    }

    const Access folder = FolderAccess(path.Wide);
    if (folder == Access::Denied) {
        return Fail(args, {ExitNoAccess, "permission denied: " + path.Shown +
                                             " cannot be made, since this user may not make "
                                             "files in its folder"});
    }
    if (folder == Access::ReadOnly) {
        return Fail(args, {ExitNoAccess, path.Shown + " cannot be made: its folder is on a "
                                                      "read-only file system"});
    }

    // Every byte is written at creation: a disk that cannot fit is refused
    // before a password is asked, not when the file system is full.
    const uint64_t needed = size + VaultDataOffset;
    // When the free room cannot be learned, creation goes ahead and a full disk shows up as a
    // failed write. Room exactly equal to needed is enough.
    if (const auto room = FreeRoom(path.Wide); room && *room < needed) {
        return Fail(args, {ExitIo, "there is no room for " + path.Shown + ": it needs " +
                                       HumanSize(needed) + " (" + std::to_string(needed) +
                                       " bytes), and its file system has " + HumanSize(*room) +
                                       " (" + std::to_string(*room) + " bytes) free"});
    }

    PasswordOrigin origin;
    PasswordOrigin unused;
    int refused = 0;
    if (!PasswordOrigins(args, origin, unused, refused)) {
        return refused;
    }
    // This is a reference to a shared object, not a local copy, so it has to be wiped explicitly.
    // It is needed twice, for the vault and for its file system, and the wipe comes after both.
    Password& password = NewPassword();
    const std::string prompt = "New password for " + path.Shown + ": ";
    const AskResult asked =
        AskNewPassword(origin, prompt.c_str(), "Repeat the password: ", password);
    if (asked != AskResult::Ok) {
        return Fail(args, AskOutcome(asked, true, origin));
    }

    const uint64_t fileBytes = size + VaultDataOffset;
    // Progress is drawn on the error stream and only at a terminal, so redirected output stays
    // free of it.
    const bool show = !args.Quiet && IsTerminal(Stream::Err);
    // The guard starts before the first byte is written and is released only after the file system
    // is made, so it spans the whole time the file is unfinished.
    if (before == Entry::Missing) {
        GuardMadeFile(path.Wide);
    }
    // Readable by its owner only: anyone who can read a vault's header can try
    // passwords against it offline.
    BeginPrivateFiles();
    // The tool makes the vault itself, with the bytes CreateDisk writes but
    // at the disk's speed (make_vault.h).
    MadeVault made{TV_CREATE_OK, false};
    // The lambda stores the full result in made and returns only its status. made.Made is needed
    // later to tell whether there is a file to remove.
    const Progress run = RunWithProgress(path.Wide, fileBytes, show, [&] {
        made = MakeVaultFile(path.Wide, password.Units, size);
        return made.Status;
    });
    EndPrivateFiles();
    Outcome failure{ExitOk, ""};
    if (run.Status != TV_CREATE_OK) {
        failure = CreateOutcome(run.Status, path.Shown);
    } else if (type != "none") {
        if (show) {
            Write(Stream::Err, "making the " + type + " file system...\n");
        }
        // failure is passed to be filled in: it stays at ExitOk if the file system was made, and
        // the code below looks only at it.
        MakeVaultFileSystem(path.Wide, password.Units, type, FileSystemLabel(args, type, path.Full),
                            failure);
    }
    ReleaseMadeFile();
    Wipe(&password, sizeof password);

    if (failure.Exit != ExitOk) {
        const int code = Fail(args, failure);
        // Both conditions are needed. The path must have been empty at the start and this run must
        // have made the file; otherwise what lies there may be somebody else's and is left alone.
        if (before == Entry::Missing && made.Made) {
            if (RemoveFile(path.Wide)) {
                Write(Stream::Err, "tarnvault: removed the unfinished file " + path.Shown + "\n");
            } else {
                Write(Stream::Err, "tarnvault: the unfinished file " + path.Shown +
                                       " could not be removed; remove it by hand\n");
            }
        }
        // The exit code is that of the first failure, whether or not the removal worked.
        return code;
    }
    // The time is rounded to tenths as an integer and then split, so both digits come from the
    // same rounding: 2.96 s gives 30 and prints as 3.0. It covers writing the vault file, not
    // making the file system.
    Say(args, "created " + path.Shown + ": a vault with a " + HumanSize(size) + " disk (" +
                  std::to_string(size) + " bytes) in " +
                  std::to_string(int(run.Seconds * 10 + 0.5) / 10) + "." +
                  std::to_string(int(run.Seconds * 10 + 0.5) % 10) + " s, " +
                  Rate(fileBytes, run.Seconds) +
                  (type == "none" ? "; its disk is raw" : "; with an " + type + " file system"));
    if (type != "none") {
        SayNextStep(args, "mkdir DIR, then tarnvault mount " + path.Shown + " --at DIR");
    } else if (FoldersSupported()) {
        SayNextStep(args, "tarnvault mount " + path.Shown +
                              " LETTER serves the raw disk; put a file system on it there");
    } else {
        SayNextStep(args, "tarnvault mount " + path.Shown + " LETTER, then format the drive");
    }
    return ExitOk;
}

} // namespace tv::cli
