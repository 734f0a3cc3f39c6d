// tarnvault resize PATH --size NEW: a vault's disk grown. The new sectors
// are what creation writes (zero sectors enciphered under the password key
// at their own counters), appended behind the old ones the way create
// writes them (sector_batches.h); then the header
// takes the new size (its copy in the key block too), with a header backup
// made first and put back on a failure; then the file system is grown on
// the served disk. An interrupted grow cuts the file back to its old length,
// so the old vault stays whole.
#include "output/causes.h"
#include "commands.h"
#include "system/driver_reach.h"
#include "text/exit_codes.h"
#include "system/files.h"
#include "system/folder.h"
#include "folder_commands.h"
#include "making/sector_batches.h"
#include "passwords/password.h"
#include "system/paths.h"
#include "output/progress.h"
#include "system/streams.h"
#include "text/text.h"

#include "base/wipe.h"
#include "crypto/aes_select.h"
#include "format/key_block.h"
#include "format/new_header.h"
#include "format/vault_header.h"
#include "format/vault_key.h"
#include "tarnvault.h"

#include <atomic>
#include <cstring>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tv::cli {

#ifdef _WIN32

int RunResize(const Arguments& args) {
    return Fail(args, {ExitUsage, "resize is for Linux, where the tool grows the file system on "
                                  "the served disk too"});
}

#else

namespace {

// A signal while the new sectors are written only asks the writer to stop:
// the file is cut back once no write is under way any more, and the signal
// then ends the tool as it would have. The handler runs on whichever thread
// the signal lands on and the writer is another thread: a lock-free atomic,
// which a handler may store to and another thread read (volatile
// sig_atomic_t is for a handler and its own thread only).
std::atomic<int> StopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
constexpr int CutSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction CutSaved[3];

void AskToStop(int signal) {
    StopSignal.store(signal);
}

void GuardGrow() {
    StopSignal.store(0);
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
        sigaction(CutSignals[i], &action, &CutSaved[i]);
    }
}

// Puts the signals back; a signal that came meanwhile is said (what became
// of the vault: `grown` or not) and ends the tool now. Where it cannot (it
// was ignored when the tool started), the exit code it stands for, which
// the caller returns: 0 when none came.
int ReleaseGrow(bool grown, const std::string& size) {
    for (size_t i = 0; i < 3; ++i) {
        sigaction(CutSignals[i], &CutSaved[i], nullptr);
    }
    const int signal = StopSignal.load();
    if (signal == 0) {
        return 0;
    }
    Write(Stream::Err, grown
                           ? "tarnvault: interrupted; the disk grew to " + size +
                                 ", and its file system keeps its old size\n"
                           : std::string("tarnvault: interrupted; the vault keeps its old size\n"));
    raise(signal);
    return 128 + signal;
}

bool WriteAt(int fd, const uint8_t* data, size_t length, off_t at) {
    while (length > 0) {
        const ssize_t wrote = pwrite(fd, data, length, at);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        data += wrote;
        length -= size_t(wrote);
        at += wrote;
    }
    return true;
}

// Appends the sectors from `first` up to `end` as creation makes them, and
// flushes them.
bool AppendSectors(int fd, uint64_t first, uint64_t end, const VaultCipherContext* context) {
    return WriteNewSectors(VaultFile{fd}, first, end, context, &StopSignal) &&
           StopSignal.load() == 0 && fsync(fd) == 0;
}

// Grows the file system on the mounted letter's served disk.
Outcome GrowFileSystem(char letter, const std::string& shown) {
    const auto served = ServedDisk(letter);
    if (!served) {
        return {ExitIo, "the driver serves no disk file for " + std::string(1, letter) +
                            ":, so the file system was not grown"};
    }
    std::string error;
    const std::string type = ProbeFileSystem(*served, error);
    if (type.empty()) {
        return {ExitOk, error.empty() ? "; its disk is raw" : "; " + error};
    }
    if (type != "ext2" && type != "ext3" && type != "ext4") {
        return {ExitOk, "; its " + type + " file system keeps its old size (" + type +
                            " cannot be grown here)"};
    }
    // resize2fs wants a freshly checked file system.
    const FileSystemCheck check = CheckFileSystem(*served, type, true);
    if (!check.Ran || (!check.Clean && !check.Repaired)) {
        return {ExitNeedsRepair, "the disk of " + shown + " grew, but its " + type +
                                     " file system has errors and keeps its old size: mend it "
                                     "with tarnvault check " +
                                     shown + " --repair, then grow it with resize2fs"};
    }
    if (!GrowExtFileSystem(*served, error)) {
        return {ExitIo, "the disk of " + shown + " grew, but its file system did not: " + error};
    }
    return {ExitOk, "; its " + type + " file system grew with it"};
}

// A grow that was ended hard (killed, or the power gone) while it appended
// leaves its header backup and a file longer than that header says, by
// whole sectors, with the old header still in place: the file is cut back
// to the old vault and the backup goes. False (with the exit code) when a
// backup is there that does not fit the file.
bool TakeBackCutShortGrow(const VaultPath& path, const std::u16string& backupWide, int& code,
                          const Arguments& args) {
    const FileStart backup = ReadFileStart(backupWide, VaultDataOffset);
    if (backup.Result == Access::Missing) {
        return true;
    }
    const FileStart start = ReadFileStart(path.Wide, VaultDataOffset);
    VaultHeader old{};
    const bool fits = backup.Result == Access::Granted && start.Result == Access::Granted &&
                      backup.Bytes.size() >= VaultHeaderSize &&
                      start.Bytes.size() >= VaultHeaderSize &&
                      std::memcmp(backup.Bytes.data(), start.Bytes.data(), VaultHeaderSize) == 0;
    if (fits) {
        std::memcpy(&old, backup.Bytes.data(), sizeof old);
    }
    const uint64_t oldLength = old.DiskSize + VaultDataOffset;
    if (!fits || old.DiskSize > UINT64_MAX - VaultDataOffset || start.Size < oldLength ||
        (start.Size - oldLength) % VaultSectorSize != 0) {
        code = Fail(args, {ExitBusy, path.Shown + ".resize-header is there, from a grow that did "
                                                  "not finish, and does not fit the vault: "
                                                  "compare it, then restore it (tarnvault "
                                                  "header restore) or remove it"});
        return false;
    }
    if (start.Size > oldLength) {
        if (truncate(Narrow(path.Wide).c_str(), off_t(oldLength)) != 0) {
            code = Fail(args, {ExitIo, path.Shown + " could not be cut back from a grow that did "
                                                    "not finish"});
            return false;
        }
        Say(args, "an earlier grow of " + path.Shown +
                      " did not finish: it is back at its old size of " + HumanSize(old.DiskSize));
    }
    RemoveFile(backupWide);
    return true;
}

} // namespace

int RunResize(const Arguments& args) {
    if (!args.Size) {
        return UsageFailure(args, "resize needs the new size: --size SIZE");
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
    PasswordOrigin origin;
    PasswordOrigin unused;
    uint32_t tries = 0;
    int code = 0;
    if (!ReadTries(args, tries, code) || !PasswordOrigins(args, origin, unused, code)) {
        return code;
    }
    const std::u16string backupWide = path.Wide + u".resize-header";
    const std::string backupShown = path.Shown + ".resize-header";
    if (!TakeBackCutShortGrow(path, backupWide, code, args)) {
        return code;
    }
    uint64_t oldSize = 0;
    if (IsFileVault(Library(path.Wide), nullptr, nullptr, &oldSize) == 0) {
        return Fail(args, WhyNotVault(path.Shown, path.Wide));
    }
    if (size <= oldSize) {
        return Fail(args, {ExitUsage, "resize only grows a vault: " + *args.Size +
                                          " is not larger than its disk of " + HumanSize(oldSize) +
                                          " (" + std::to_string(oldSize) + " bytes)"});
    }
    uint8_t mounted = 0;
    char letter = 0;
    const uint32_t state = GetVaultFileStatus(Library(path.Wide), &mounted, &letter);
    if (state == TV_STATUS_NO_DRIVER) {
        return Fail(args, NoDriverOutcome());
    }
    if (state == TV_STATUS_OK && mounted != 0) {
        return Fail(args, {ExitBusy, path.Shown + " is mounted on " + std::string(1, letter) +
                                         ": dismount it first"});
    }
    const uint64_t more = size - oldSize;
    if (const auto room = FreeRoom(path.Wide); room && *room < more) {
        return Fail(args, {ExitIo, "there is no room to grow " + path.Shown + ": it needs " +
                                       HumanSize(more) + " (" + std::to_string(more) +
                                       " bytes) more, and its file system has " + HumanSize(*room) +
                                       " (" + std::to_string(*room) + " bytes) free"});
    }
    const FileStart start = ReadFileStart(path.Wide, VaultDataOffset);
    if (start.Result != Access::Granted || start.Size != oldSize + VaultDataOffset) {
        return Fail(args, WhyNotVault(path.Shown, path.Wide));
    }
    // The programs that grow an ext4 file system, looked for before the
    // disk grows: which file system the disk holds shows only once it does.
    if (const std::string missing = MissingForGrowing(); !missing.empty()) {
        return Fail(args, {ExitIo, path.Shown +
                                       " is not grown, since its file system could "
                                       "not grow with it: " +
                                       missing});
    }
    // The password opens the header; its key enciphers the new sectors, in
    // the processor's AES wherever the processor has it, as create does.
    SelectAesFormAnyVendor();
    Password& password = CurrentPassword();
    const std::string prompt = "Password for " + path.Shown + ": ";
    uint8_t header[VaultHeaderSize];
    VaultCipherContext context{};
    uint32_t opened = UnlockWrongPassword;
    for (uint32_t tried = 0;
         opened == UnlockWrongPassword && (tried == 0 || TryAgain(origin, tried, tries)); ++tried) {
        const AskResult asked = AskPassword(origin, prompt.c_str(), password);
        if (asked != AskResult::Ok) {
            return Fail(args, AskOutcome(asked, false, origin));
        }
        std::memcpy(header, start.Bytes.data(), VaultHeaderSize);
        const auto* units = Library(password);
        opened = OpenKeyBlock(header, PasswordBytes(units), PasswordByteLength(units), &context);
        if (opened != UnlockOk) {
            Wipe(&password, sizeof password);
        }
    }
    const auto forget = [&] {
        WipeObject(header);
        WipeObject(context);
    };
    if (opened != UnlockOk) {
        forget();
        return Fail(args, opened == UnlockWrongPassword
                              ? Outcome{ExitWrongPassword, "wrong password"}
                              : Outcome{ExitNotVault, "the vault header of " + path.Shown +
                                                          " is damaged (its two disk sizes "
                                                          "differ)"});
    }

    // The header as it was, kept aside until the grow is complete.
    const Access backedUp = WriteNewPrivateFile(backupWide, start.Bytes);
    if (backedUp != Access::Granted) {
        forget();
        Wipe(&password, sizeof password);
        return Fail(args,
                    {backedUp == Access::Exists ? ExitBusy : ExitIo,
                     backedUp == Access::Exists
                         ? backupShown + " is there already: an earlier grow did not finish; its "
                                         "header is in that file (tarnvault header restore)"
                         : "the header backup " + backupShown + " cannot be written"});
    }
    const int fd = open(Narrow(path.Wide).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        forget();
        Wipe(&password, sizeof password);
        RemoveFile(backupWide);
        return Fail(args,
                    NoAccessOutcome(FileAccess(path.Wide, true), path.Shown, "it cannot be grown"));
    }
    const off_t oldLength = off_t(oldSize + VaultDataOffset);
    GuardGrow();
    const bool show = !args.Quiet && IsTerminal(Stream::Err);
    const Progress grown = RunWithProgress(path.Wide, size + VaultDataOffset, show, [&] {
        return AppendSectors(fd, oldSize / VaultSectorSize, size / VaultSectorSize, &context) ? 0u
                                                                                              : 1u;
    });
    bool done = grown.Status == 0 && StopSignal.load() == 0;
    if (done) {
        // The new size, and its copy inside the key block, sealed again.
        ResizeVaultHeader(header, size, &context);
        done = WriteAt(fd, header, VaultHeaderSize, 0) && fsync(fd) == 0;
        if (!done) {
            // The old header goes back before the file is cut back.
            WriteAt(fd, start.Bytes.data(), VaultHeaderSize, 0);
        }
    }
    if (!done) {
        [[maybe_unused]] const int cut = ftruncate(fd, oldLength);
        fsync(fd);
    }
    close(fd);
    forget();
    if (!done) {
        Wipe(&password, sizeof password);
        RemoveFile(backupWide);
        if (const int stopped = ReleaseGrow(false, ""); stopped != 0) {
            return stopped;
        }
        return Fail(args, {ExitIo, path.Shown + " could not be grown (the disk could not be "
                                                "written); it keeps its old size"});
    }
    RemoveFile(backupWide);
    if (const int stopped = ReleaseGrow(true, HumanSize(size)); stopped != 0) {
        Wipe(&password, sizeof password);
        return stopped;
    }

    // The file system grows on the served disk, on a free letter.
    Outcome tail{ExitOk, ""};
    uint32_t picked = 0;
    if (!PickFreeLetter(letter, picked)) {
        tail = {ExitBusy, "the disk of " + path.Shown +
                              " grew, but no drive letter is free to grow its file system on"};
    } else if (MountDisk(Library(path.Wide), Library(password), letter, 0) != TV_MOUNT_OK) {
        tail = {ExitIo, "the disk of " + path.Shown +
                            " grew, but it could not be mounted to grow its file system"};
    } else {
        tail = GrowFileSystem(letter, path.Shown);
        if (DismountAfterFolder(letter, false) != TV_DISMOUNT_OK) {
            DismountDisk(letter, 1);
        }
    }
    Wipe(&password, sizeof password);
    if (tail.Exit != ExitOk) {
        return Fail(args, tail);
    }
    Say(args, "grew " + path.Shown + " from " + HumanSize(oldSize) + " to " + HumanSize(size) +
                  " (" + std::to_string(size) + " bytes)" + tail.Sentence);
    return ExitOk;
}

#endif

} // namespace tv::cli
