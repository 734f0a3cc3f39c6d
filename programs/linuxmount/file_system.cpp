/*
 * Finds out which file system a disk holds, and makes, grows or checks one by running the system's
 * own tools. Probing goes through libblkid in this process; the other operations build argument
 * lists, hand them to RunProgram and turn its exit status and error text into a result or a
 * message. The ProgramsTo functions name the tools an operation needs without running them, so
 * their answers must stay in step with the commands built here.
 */
#include "file_system.h"
#include "run_program.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace tv::linuxmount {

// An empty result has two meanings: with error empty, nothing was recognised on the disk; with
// error set, the probe failed or was ambiguous.
std::string ProbeFileSystem(const std::string& disk, std::string& error) {
    error.clear();
    blkid_probe probe = blkid_new_probe_from_filename(disk.c_str());
    if (probe == nullptr) {
        error = "cannot look at the served disk " + disk + ": " + std::strerror(errno);
        return "";
    }
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    std::string type;
    // libblkid answers 0 for one match, 1 for none, -2 for conflicting signatures and -1 for a
    // failure, so -2 has to be tested before the general negative case.
    const int found = blkid_do_safeprobe(probe);
    const char* value = nullptr;
    if (found == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0) {
        // The value belongs to the probe, so it is copied before the probe is freed.
        type = value;
    } else if (found == -2) {
        error = "the disk holds signatures of more than one file system";
    } else if (found < 0) {
        error = "the served disk " + disk + " could not be read";
    }
    blkid_free_probe(probe);
    return type;
}

namespace {

bool IsExt(const std::string& type) {
    return type == "ext2" || type == "ext3" || type == "ext4";
}

// "cannot run X" or "X failed (exit N): its words", for a helper that did
// not do its job.
std::string HelperFailure(const std::string& program, const ProgramRun& run) {
    // A negative status means the program never started; StartError then holds the errno that says
    // why.
    if (run.Status < 0) {
        return run.StartError == ENOENT
                   ? MissingPrograms({program})
                   : "cannot run " + program + ": " + std::strerror(run.StartError);
    }
    const std::string advice = QuotedAdvice(run.Errors);
    return program + " failed (exit " + std::to_string(run.Status) + ")" +
           (advice.empty() ? "" : ": " + advice);
}

// Text with no newline gives an empty string, so a debugfs that printed only its version line
// counts as silent.
std::string WithoutFirstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return end == std::string::npos ? "" : text.substr(end + 1);
}

} // namespace

std::vector<std::string> ProgramsToMake(const std::string& type) {
    return type == "ext4" ? std::vector<std::string>{"mkfs.ext4", "debugfs"}
                          : std::vector<std::string>{"mkfs." + type};
}

std::vector<std::string> ProgramsToCheck(const std::string& type) {
    return {IsExt(type) ? "e2fsck" : "fsck." + type};
}

// resize2fs can refuse an unmounted file system that was not checked recently, hence e2fsck,
// though GrowExtFileSystem itself runs only resize2fs.
std::vector<std::string> ProgramsToGrow() {
    return {"e2fsck", "resize2fs"};
}

// The commands run in order and stop at the first failure, which leaves on the disk whatever the
// earlier ones wrote.
bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error) {
    const std::string owner = std::to_string(getuid()) + ":" + std::to_string(getgid());
    std::vector<std::vector<std::string>> runs;
    if (type == "ext4") {
        // The top folder belongs to whoever makes the vault, and is theirs
        // alone; so is lost+found, which mkfs leaves root's.
        runs.push_back({"mkfs.ext4", "-q", "-F", "-L", label, "-E", "root_owner=" + owner, disk});
        // Inode 2 is the root folder of an ext file system; the mode holds the directory type
        // (040000) as well as the permissions (0700).
        runs.push_back({"debugfs", "-w", "-R", "set_inode_field <2> mode 040700", disk});
        runs.push_back({"debugfs", "-w", "-R",
                        "set_inode_field lost+found uid " + std::to_string(getuid()), disk});
        runs.push_back({"debugfs", "-w", "-R",
                        "set_inode_field lost+found gid " + std::to_string(getgid()), disk});
    } else {
        // exFAT stores no owners or modes, so no further step follows.
        runs.push_back({"mkfs.exfat", "-L", label, disk});
    }
    for (const std::vector<std::string>& words : runs) {
        const ProgramRun run = RunProgram(words, true);
        if (run.Status != 0) {
            error = HelperFailure(words[0], run);
            return false;
        }
        // debugfs ends well even when its request failed: anything it says
        // beyond its version line is a failure.
        if (words[0] == "debugfs" && !QuotedAdvice(WithoutFirstLine(run.Errors)).empty()) {
            error = "debugfs could not make the new file system the owner's: " +
                    QuotedAdvice(WithoutFirstLine(run.Errors));
            return false;
        }
    }
    return true;
}

// With no size given, resize2fs grows the file system to fill the disk.
bool GrowExtFileSystem(const std::string& disk, std::string& error) {
    const ProgramRun run = RunProgram({"resize2fs", disk}, true);
    if (run.Status == 0) {
        return true;
    }
    error = HelperFailure("resize2fs", run);
    return false;
}

CheckRun CheckFileSystem(const std::string& disk, const std::string& type, bool repair) {
    CheckRun check;
    const bool ext = IsExt(type);
    check.Checker = ext ? "e2fsck" : "fsck." + type;
    // -f: a check even of a file system marked clean.
    const std::vector<std::string> words =
        ext ? std::vector<std::string>{"e2fsck", "-f", repair ? "-y" : "-n", disk}
            : std::vector<std::string>{check.Checker, repair ? "-y" : "-n", disk};
    const ProgramRun run = RunProgram(words, true);
    check.Status = run.Status;
    check.Output = run.Errors;
    if (run.Status < 0) {
        check.Output = HelperFailure(check.Checker, run);
        return check;
    }
    // Ran says only that the checker started and ended, whatever its exit status.
    check.Ran = true;
    // e2fsck's and fsck's exit bits: 1 errors corrected, 2 reboot advised
    // (corrected too), 4 errors left, 8 and up its own failure.
    check.Clean = run.Status == 0;
    // With repair, 1, 2 and 3 count as repaired; 5 does not, since 5 & ~3 leaves 4, errors still
    // present.
    check.Repaired = repair && run.Status > 0 && (run.Status & ~3) == 0;
    return check;
}

} // namespace tv::linuxmount
