// A served disk's file system as a folder, and taken away again without
// losing what was acknowledged. As root the kernel mounts it through a loop
// device; any other user gets fuse2fs run as that user, so the kernel never
// parses an image a user wrote unless root asked for it. Used by the tool
// (mount --at, dismount) and by the stand-in (a forced dismount, a stop).
#pragma once

#include "holders.h"

#include <string>
#include <vector>

namespace tv::linuxmount {

// The path absolute with its links resolved, as the mount table names
// folders; as given when it cannot be resolved.
std::string ResolvedPath(const std::string& path);

// The helper programs a mount of a folder runs for this user, whatever the
// file system (a user's fuse2fs and fusermount3): to be looked for before
// any work.
std::vector<std::string> ProgramsToMount();

// Mounts the file system of the type on the served disk at folder (nosuid,
// nodev), reachable by its owner alone. False with a sentence in error;
// nothing stays mounted then. A file system that needs repair is said to
// need it, with its mounter's own words. While it is mounted the folder
// underneath takes no writes: its write bits go (from a descriptor opened
// before the mount), to come back when it is left plainly, so that a
// program that goes on writing after a forced dismount gets errors rather
// than leaving plain files there. Its mode is kept meanwhile in its
// extended attribute ModeAttribute, where its file system holds one.
// notAllowed (when given) tells a refusal of this user from a failure.
bool MountFolder(const std::string& disk, const std::string& type, const std::string& folder,
                 bool readOnly, std::string& error, bool* notAllowed = nullptr);

// The folder where the disk's file system is mounted, from this process's
// view of the mounts; empty when none.
std::string FolderOf(const std::string& disk);
// Whether the folder's mount is read-only.
bool FolderReadOnly(const std::string& folder);

enum class LeaveResult { Done, Busy, Failed };

constexpr const char* ModeAttribute = "user.tarnvault.mode";

struct Leaving {
    std::vector<Holder> Holders; // Busy: what holds the folder; Done by force: what was cut off
    std::string Error;           // Failed: why
    std::string Note;            // Done, but something the user must know
    bool Shut = false;           // Done by force: the folder underneath stays unwritable
};

// How long a FUSE server (fuse2fs) gets to write back and end.
constexpr int ServerWriteBackMs = 30000;

// Takes the folder's file system away so that its disk can go. Plainly a
// folder in use stays (Busy, with its holders). With force a folder in use
// goes too, and nothing acknowledged is lost: the kernel's file system is
// synced and shut down (its holders get errors from then on) before it is
// detached; a FUSE server is told to end, writes back and exits (killed
// after ServerWriteBackMs, and Note says so). Either way, on Done nothing
// writes to the disk any more. A folder left while in use keeps the folder
// underneath without its write bits (Shut): what was cut off may go on
// writing by path. A plain leave gives the folder its mode back.
LeaveResult LeaveFolder(const std::string& folder, bool force, Leaving& out);

// After the folder went: waits (a few seconds at most) until no loop
// device holds the served disk any more.
void WaitUntilDiskLetGo(const std::string& disk);

} // namespace tv::linuxmount
