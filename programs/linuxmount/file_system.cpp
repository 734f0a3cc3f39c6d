/*
 * Finds, makes, grows and checks the file system on a served disk. Probing goes through libblkid
 * in this process; the other three jobs each build an argument vector, hand it to RunProgram and
 * turn its exit status into a result. A negative status there means the program never started, and
 * StartError then holds the errno. No state is kept between calls.
 */
#include "file_system.h"
#include "run_program.h"

#include <blkid/blkid.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace tv::linuxmount {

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
    // 0 is a find and 1 is nothing recognised, which leaves both type and error empty: a blank
    // disk is no error. -2 means conflicting signatures, so no type is picked.
    const int found = blkid_do_safeprobe(probe);
    const char* value = nullptr;
    if (found == 0 && blkid_probe_lookup_value(probe, "TYPE", &value, nullptr) == 0) {
        type = value;
    } else if (found == -2) {
        error = "the disk holds signatures of more than one file system";
    } else if (found < 0) {
        error = "the served disk " + disk + " could not be read";
    }
    // value points into the probe's own memory, so type must have its copy before this.
    blkid_free_probe(probe);
    return type;
}

bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error) {
    std::vector<std::string> words;
    if (type == "ext4") {
        // The top folder belongs to whoever makes the vault.
        const std::string owner =
            "root_owner=" + std::to_string(getuid()) + ":" + std::to_string(getgid());
        // -F keeps mkfs.ext4 from stopping to ask when the disk is not a block device.
        words = {"mkfs.ext4", "-q", "-F", "-L", label, "-E", owner, disk};
    } else {
        words = {"mkfs.exfat", "-L", label, disk};
    }
    const ProgramRun run = RunProgram(words);
    if (run.Status == 0) {
        return true;
    }
    error = run.Status < 0 ? "cannot run " + words[0] + ": " + std::strerror(run.StartError)
                           : words[0] + " failed (exit " + std::to_string(run.Status) + ")";
    const std::string advice = QuotedAdvice(run.Errors);
    if (!advice.empty() && run.Status > 0) {
        error += ": " + advice;
    }
    return false;
}

bool GrowExtFileSystem(const std::string& disk, std::string& error) {
    const ProgramRun run = RunProgram({"resize2fs", disk}, true);
    if (run.Status == 0) {
        return true;
    }
    error = run.Status < 0 ? "cannot run resize2fs: " + std::string(std::strerror(run.StartError))
                           : "resize2fs failed (exit " + std::to_string(run.Status) +
                                 "): " + QuotedAdvice(run.Errors);
    return false;
}

CheckRun CheckFileSystem(const std::string& disk, const std::string& type, bool repair) {
    CheckRun check;
    const bool ext = type == "ext2" || type == "ext3" || type == "ext4";
    // "ext3" gives e2fsck, "exfat" gives fsck.exfat.
    check.Checker = ext ? "e2fsck" : "fsck." + type;
    // -f: a check even of a file system marked clean.
    const std::vector<std::string> words =
        ext ? std::vector<std::string>{"e2fsck", "-f", repair ? "-y" : "-n", disk}
            : std::vector<std::string>{check.Checker, repair ? "-y" : "-n", disk};
    // With true, standard output is kept along with the errors. Either -y or -n answers the
    // checker's questions beforehand.
    const ProgramRun run = RunProgram(words, true);
    check.Status = run.Status;
    check.Output = run.Errors;
    if (run.Status < 0) {
        check.Output = "cannot run " + check.Checker + ": " + std::strerror(run.StartError);
        return check;
    }
    check.Ran = true;
    // e2fsck's and fsck's exit bits: 1 errors corrected, 2 reboot advised
    // (corrected too), 4 errors left, 8 and up its own failure.
    check.Clean = run.Status == 0;
    // Only bits 1 and 2 may be set: exit 1 or 3 counts as repaired, but 5 (1 + 4) does not, since
    // errors are left.
    check.Repaired = repair && run.Status > 0 && (run.Status & ~3) == 0;
    return check;
}

} // namespace tv::linuxmount
