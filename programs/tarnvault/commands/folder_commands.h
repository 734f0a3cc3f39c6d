// The commands' part in a vault's file system and folder: the file system
// made at creation, the folder of mount --at, the folder left first at a
// dismount, and where the folder is shown.
#pragma once

#include "commands.h"

#include <cstdint>
#include <string>

namespace tv::cli {

// A drive letter that neither a vault nor (on Windows) a drive of the
// system holds, tried from D to Z. False when none is free; status is then
// what GetVaultFromDriveLetter answered last (its NO_DRIVER: no driver).
bool PickFreeLetter(char& letter, uint32_t& status);

// The folder where the vault on the letter shows its files, empty if none.
std::string FolderOfLetter(char letter);
// As a JSON value: the path, or null.
std::string JsonFolder(bool mounted, char letter);
// Whether the vault on the letter is served read-only (its disk file
// cannot be written).
bool ServedReadOnly(char letter);

// --filesystem as given, or the build's default: "ext4", "exfat" or "none".
bool ReadFileSystemOption(const Arguments& args, std::string& type, std::string& error);
// The label: --label, else the file's name, cut to what the type holds.
std::string FileSystemLabel(const Arguments& args, const std::string& type,
                            const std::string& path);
// After CreateDisk: mounts the new vault on a free letter, makes the file
// system on its served disk and dismounts it. False with the failure.
bool MakeVaultFileSystem(const std::u16string& vault, const char16_t* password,
                         const std::string& type, const std::string& label, Outcome& failure);

// After MountDisk succeeded on the letter: mounts the disk's file system at
// the folder of --at. On failure the vault is dismounted again and the
// failure's exit code returned; else ExitOk with the folder in `folder`.
int MountAtFolder(const Arguments& args, char letter, bool readOnly, std::string& folder);

// Before a dismount of the letter: the folder, if any, is unmounted. False
// with the exit code in code when it stays (busy: its holders are named).
// A folder taken from its holders by --force names them in cutOff (a tail
// for the dismount's sentence).
bool LeaveFolder(const Arguments& args, char letter, int& code, std::string& cutOff);
// DismountDisk once the folder has gone. A plain dismount is asked again
// for a short while, since what held the folder's disk (the loop device,
// fuse2fs) may still be letting go of it.
uint32_t DismountAfterFolder(char letter, bool force);
// The letter whose vault shows its files at the folder operand, if any.
bool LetterOfFolder(const std::string& operand, char& letter);

// The line that says what to do next, after create and a plain mount.
void SayNextStep(const Arguments& args, const std::string& line);

} // namespace tv::cli
