// The file system on a served disk: found by libblkid, made by mkfs, checked
// by its own checker. Programs run with argument vectors, never a shell.
#pragma once

#include <string>
#include <vector>

namespace tv::linuxmount {

// "ext4", "exfat", ... ; empty with error empty when the disk holds none;
// empty with a sentence in error when it cannot be looked at.
std::string ProbeFileSystem(const std::string& disk, std::string& error);

// The helper programs that making, checking and growing a file system of
// the type run: to be looked for (MissingPrograms) before any work.
std::vector<std::string> ProgramsToMake(const std::string& type);
std::vector<std::string> ProgramsToCheck(const std::string& type);
std::vector<std::string> ProgramsToGrow();

// Makes a file system of the type on the disk; label names it. It is the
// caller's alone: an ext4 top folder and its lost+found belong to the
// caller, the top folder with mode 0700. False with a sentence in error.
bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error);

// The file system's own checker (e2fsck, fsck.exfat) run over the disk:
// looking only, or repairing what it finds.
struct CheckRun {
    bool Ran = false;      // false: the checker could not be started (Output says why)
    bool Clean = false;    // nothing wrong (left)
    bool Repaired = false; // something was wrong and is repaired
    int Status = -1;       // the checker's exit status
    std::string Checker;   // "e2fsck", ...
    std::string Output;    // what it said
};
// Grows an ext2/3/4 file system to fill its disk (resize2fs), after a check.
// False with a sentence (resize2fs's own words) in error.
bool GrowExtFileSystem(const std::string& disk, std::string& error);

CheckRun CheckFileSystem(const std::string& disk, const std::string& type, bool repair);

} // namespace tv::linuxmount
