// A mounted vault's file system as a folder (Linux): found on the served
// disk, mounted at a folder, and taken away again. Where the vault is only
// a drive letter (Windows), these say that folders are not theirs to make.
#pragma once

#include <string>
#include <vector>

namespace tv::cli {

// Whether this build mounts folders at all.
bool FoldersSupported();
// Whether this user can mount a folder on this machine; else why not.
bool CanMountFolders(std::string& why);
// The path absolute with its links resolved, as the mount table names
// folders; as given when it cannot be resolved.
std::string ResolvedPath(const std::string& path);
bool IsFolder(const std::string& path);
// A folder with nothing in it: a mount over files would hide them.
bool IsEmptyFolder(const std::string& path);

// The file system on a served disk: "ext4", "exfat", ... ; empty with
// error empty when the disk holds none; empty with a sentence in error
// when it cannot be looked at.
std::string ProbeFileSystem(const std::string& disk, std::string& error);

// The helper programs (mkfs, fuse2fs, ...) that making a file system of
// the type, mounting a folder, or growing a file system needs and that are
// missing, as a sentence; empty when all are there (and where folders are
// not this build's).
std::string MissingForMaking(const std::string& type);
std::string MissingForMounting();
std::string MissingForGrowing();

// Mounts the file system on the served disk at folder, reachable by its
// owner alone: as root through a loop device in direct-I/O mode (nosuid,
// nodev), otherwise through fuse2fs run as the caller. While it is mounted
// the folder underneath takes no writes. False with a sentence in error,
// and notAllowed when this user may not mount it; nothing stays mounted.
bool MountFolder(const std::string& disk, const std::string& type, const std::string& folder,
                 bool readOnly, std::string& error, bool& notAllowed);

// The folder where the served disk's file system is mounted, from this
// process's view of the mounts; empty when none.
std::string FolderOf(const std::string& disk);

// A process that holds files in a folder.
struct Holder {
    int Pid;
    std::string Command;
};

// Whether the folder's file system is mounted read-only.
bool FolderReadOnly(const std::string& folder);

enum class UnmountResult { Done, Busy, Failed };
// Unmounts the folder. Plainly a folder in use is left mounted (Busy, with
// the holders); with force it goes too, once everything acknowledged is on
// the disk and nothing can write there any more (Done, with the holders it
// cut off, and shut: the folder stays unwritable, as what was cut off may
// go on writing by path). A note (empty when all went well) says what the
// user must know, such as a file system server that had to be killed.
UnmountResult UnmountFolder(const std::string& folder, bool force, std::vector<Holder>& holders,
                            bool& shut, std::string& error, std::string& note);

// After the folder went: waits (a few seconds at most) until no loop
// device holds the served disk any more, so that a dismount finds it free.
void WaitUntilDiskLetGo(const std::string& disk);

// Makes a file system on the served disk; label names it. False with a
// sentence in error.
bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error);

// The file system's own checker run over the served disk, looking only or
// repairing.
struct FileSystemCheck {
    bool Ran = false;      // false: it could not be run (Output says why)
    bool Clean = false;    // nothing was wrong
    bool Repaired = false; // something was wrong and is mended
    int Status = -1;       // the checker's exit status
    std::string Checker;   // "e2fsck", ...
    std::string Output;    // what it said
};
FileSystemCheck CheckFileSystem(const std::string& disk, const std::string& type, bool repair);
// Grows an ext file system to fill its (grown) disk; false with a sentence.
bool GrowExtFileSystem(const std::string& disk, std::string& error);

} // namespace tv::cli
