// What an idle folder's watcher needs of the system: a look at the folder
// (is it mounted, does anything hold it, how much I/O its disk has seen),
// a process of its own that keeps nothing open, and its record, which only
// its owner can write. One implementation per system (Windows has no
// folders, and watches nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tv::cli {

struct FolderLook {
    bool Mounted = false; // the folder is still a mount
    bool Held = false;    // a process has a file, its working folder or a mapping there
    uint64_t Io = 0;      // a counter that grows with each read or write of its disk
};
// Looks through /proc and /sys only: the folder's file system is not
// asked, but for the folder's own device number.
FolderLook LookAtFolder(const std::string& folder, const std::string& disk);

enum class Detached { Parent, Watcher, Failed };
// Forks a watcher in a session of its own, its working folder /, every
// descriptor closed and its standard ones /dev/null; the parent waits
// until the watcher calls WatcherReady (or ends).
Detached DetachWatcher();
// In the watcher: lets the parent (which waits for it) go on.
void WatcherReady();

// The watcher's record for the letter: its process and its limit.
bool WriteIdleRecord(char letter, uint32_t seconds, const std::string& folder);
void RemoveIdleRecord(char letter);
// The limit of the watcher of the letter's folder, if one is watching it.
std::optional<uint32_t> IdleLimit(char letter, const std::string& folder);

} // namespace tv::cli
