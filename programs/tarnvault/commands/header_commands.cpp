// tarnvault header backup PATH FILE, tarnvault header restore PATH FILE: a
// vault's first sector copied out to a private file, and back. Plain file
// operations beside the library's, on vaults that are not mounted.
#include "output/causes.h"
#include "commands.h"
#include "text/exit_codes.h"
#include "system/files.h"
#include "system/driver_reach.h"
#include "system/line_input.h"
#include "text/text.h"

#include "tarnvault.h"
#include "format/vault_header.h"

#include <cstring>

namespace tv::cli {

namespace {

// The length must match exactly, not just suffice: RunHeaderRestore relies on this to turn away
// files longer than a header. The size passed in is that of the vault file, even when the bytes
// come from a backup.
bool HeaderFits(const std::vector<uint8_t>& sector, uint64_t vaultFileSize) {
    if (sector.size() != VaultDataOffset) {
        return false;
    }
    VaultHeader header{};
    std::memcpy(&header, sector.data(), sizeof header);
    return IsVaultHeader(header, vaultFileSize);
}

// The letter a vault file is mounted on (0 for none), found through the
// driver; also for a vault whose header is too damaged for the library to
// recognise it. False, with the outcome, when that cannot be learnt.
bool MountedLetter(const VaultPath& path, char& letter, Outcome& outcome) {
    letter = 0;
    uint8_t mounted = 0;
    const TvChar16* wide = reinterpret_cast<const TvChar16*>(path.Wide.c_str());
    const uint32_t status = GetVaultFileStatus(wide, &mounted, &letter);
    if (status == TV_STATUS_OK) {
        // The letter means something only when the vault is mounted; callers take 0 as "not
        // mounted".
        letter = mounted != 0 ? letter : 0;
        return true;
    }
    // No driver running, nothing mounted; a driver that refuses us may hold it.
    const bool noDriver = !DriverRefusesUs();
    // A driver that refuses this user can also answer NO_DRIVER. That case does not pass here; it
    // falls to the next test and is reported as unknown, because the vault may well be mounted.
    if (status == TV_STATUS_NO_DRIVER && noDriver) {
        letter = 0;
        return true;
    }
    // Only "not a vault" leads on to the search below: the library could not recognise the file,
    // but the driver may still hold it from before its header was damaged.
    if (status != TV_STATUS_NOT_A_VAULT) {
        outcome = FileStatusOutcome(status, path.Shown);
        return false;
    }
    // Asks each letter which file it holds and compares that with the full path, which needs no
    // readable header.
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::string held;
        const uint32_t found = VaultOnLetter(l, held);
        if (found == TV_FROM_LETTER_OK && held == path.Full) {
            letter = l;
            return true;
        }
        if (found == TV_FROM_LETTER_NO_DRIVER && noDriver) {
            return true;
        }
        // One letter that cannot be read is enough to give up, since the vault could be on that
        // very letter and a restore would then write under a mounted disk.
        if (found != TV_FROM_LETTER_OK && found != TV_FROM_LETTER_NO_VAULT) {
            outcome = FromLetterOutcome(found, l);
            return false;
        }
    }
    return true;
}

// Takes the vault first and the backup second, and expects both operands to be present. On failure
// the message has already been given, and the caller only returns code.
bool Operands(const Arguments& args, VaultPath& vault, VaultPath& backup, int& code) {
    std::string error;
    if (!ReadPathOperand(args.Operands[0], vault, error) ||
        !ReadPathOperand(args.Operands[1], backup, error)) {
        code = Fail(args, {ExitUsage, error});
        return false;
    }
    return true;
}

// Serves both directions: the backup, which makes a new file, and the restore, which writes into
// an existing one. The text in `what` becomes the subject of the sentence, so it must read as a
// noun phrase such as "the header backup".
Outcome WriteOutcome(Access access, const std::string& shown, const std::string& what) {
    switch (access) {
    case Access::Exists:
        return {ExitExists, shown + " exists already; " + what + " never overwrites a file"};
    case Access::Denied:
    case Access::ReadOnly:
        return NoAccessOutcome(access, shown, what + " is not written");
    case Access::Missing:
        return {ExitIo, shown + " cannot be made: its folder does not exist"};
    default:
        return {ExitIo, shown + " cannot be written; " + what + " is not written"};
    }
}

} // namespace

int RunHeaderBackup(const Arguments& args) {
    VaultPath vault;
    VaultPath backup;
    int code = 0;
    if (!Operands(args, vault, backup, code)) {
        return code;
    }
    const TvChar16* wide = reinterpret_cast<const TvChar16*>(vault.Wide.c_str());
    // A backup is made only of a header the library recognises, so a damaged one is not saved as
    // if it were good. The restore cannot ask this of its vault.
    if (IsFileVault(wide, nullptr, nullptr, nullptr) == 0) {
        return Fail(args, WhyNotVault(vault.Shown, vault.Wide));
    }
    // With no driver nothing is mounted; otherwise a mounted vault is left alone.
    uint8_t mounted = 0;
    char letter = 0;
    const uint32_t status = GetVaultFileStatus(wide, &mounted, &letter);
    if (status == TV_STATUS_OK && mounted != 0) {
        return Fail(args, {ExitBusy, vault.Shown + " is mounted on " + std::string(1, letter) +
                                         ": dismount it first"});
    }
    // The header is read again after the check above, and these very bytes are tested and then
    // written. A file that changed in between is caught here.
    const FileStart start = ReadFileStart(vault.Wide, VaultDataOffset);
    if (start.Result != Access::Granted || !HeaderFits(start.Bytes, start.Size)) {
        return Fail(args, start.Result == Access::Granted
                              ? Outcome{ExitNotVault, vault.Shown + " changed while it was read: "
                                                                    "its header is not a vault's"}
                              : WhyNotVault(vault.Shown, vault.Wide));
    }
    const Access wrote = WriteNewPrivateFile(backup.Wide, start.Bytes);
    if (wrote != Access::Granted) {
        return Fail(args, WriteOutcome(wrote, backup.Shown, "the header backup"));
    }
    Say(args, "wrote the header of " + vault.Shown + " to " + backup.Shown +
                  " (512 bytes, readable by you only); with it and the password of today, the "
                  "vault opens whatever its password becomes: keep it as safe as the vault");
    return ExitOk;
}

int RunHeaderRestore(const Arguments& args) {
    VaultPath vault;
    VaultPath backup;
    int code = 0;
    if (!Operands(args, vault, backup, code)) {
        return code;
    }
    // The vault's own header may be too damaged to be recognised: the file's
    // length and the backup decide.
    const FileStart now = ReadFileStart(vault.Wide, VaultDataOffset);
    if (now.Result != Access::Granted) {
        return Fail(args, WhyNotVault(vault.Shown, vault.Wide));
    }
    // Asks for one byte more than a header so that a longer file shows itself: a whole vault given
    // by mistake yields 513 bytes instead of 512, and HeaderFits refuses it.
    const FileStart saved = ReadFileStart(backup.Wide, VaultDataOffset + 1);
    if (saved.Result != Access::Granted) {
        Outcome why = WhyNotVault(backup.Shown, backup.Wide);
        return Fail(args, why);
    }
    // The vault's present length is used, not the backup's, so a header saved from a vault of
    // another size is not written over this one.
    if (!HeaderFits(saved.Bytes, now.Size)) {
        return Fail(args, {ExitNotVault, backup.Shown + " is not a header backup of a vault of " +
                                             vault.Shown + "'s size (" + std::to_string(now.Size) +
                                             " bytes)"});
    }
    char letter = 0;
    Outcome unknown{ExitOk, ""};
    if (!MountedLetter(vault, letter, unknown)) {
        // MountedLetter has filled in the exit code and the cause; this adds what it means for the
        // restore. Not knowing counts as a refusal.
        unknown.Sentence += "; so whether " + vault.Shown +
                            " is mounted cannot be learnt, and "
                            "its header is not restored";
        return Fail(args, unknown);
    }
    if (letter != 0) {
        return Fail(args, {ExitBusy, vault.Shown + " is mounted on " + std::string(1, letter) +
                                         ": dismount it first"});
    }
    // Comes before the question, so the user is not asked to confirm a write that would change
    // nothing.
    if (now.Bytes == saved.Bytes) {
        Say(args, vault.Shown + " holds this header already; nothing was written");
        return ExitOk;
    }
    if (!args.Yes) {
        const Answer answer =
            AskYesNo("Restore the header of " + vault.Shown + " from " + backup.Shown +
                     "? Its password becomes the one it had when the backup was made. [y/N] ");
        // Having nobody to ask is not taken as consent: a script must pass --yes, and both this
        // case and a "no" leave the vault untouched.
        if (answer == Answer::NoTerminal) {
            return Fail(args, {ExitUsage, "restoring a header needs a yes: answer at a "
                                          "terminal, or pass --yes"});
        }
        if (answer == Answer::No) {
            return Fail(args, {ExitUsage, "not restored: the answer was not yes"});
        }
    }
    // The vault's old header is not kept by this command; once this succeeds, those bytes exist
    // only in a backup made earlier.
    const Access wrote = OverwriteFileStart(vault.Wide, saved.Bytes, now.Size);
    if (wrote != Access::Granted) {
        return Fail(args, WriteOutcome(wrote, vault.Shown, "the header"));
    }
    Say(args, "restored the header of " + vault.Shown + " from " + backup.Shown +
                  "; its password is now the one it had when the backup was made");
    return ExitOk;
}

} // namespace tv::cli
