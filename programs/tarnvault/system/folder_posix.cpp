// Folders on Linux: the mounting and unmounting itself is the shared
// linuxmount code's (the stand-in takes folders away with it too); here
// only what the tool asks before it.
#include "folder.h"

#include "file_system.h"
#include "folder_mount.h"
#include "mount_info.h"
#include "run_program.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::cli {

bool FoldersSupported() {
    return true;
}

// There are two ways to mount: root needs the loop control device, other users need /dev/fuse. The
// matching device is tested for reading and writing, and why is set only when the answer is false.
bool CanMountFolders(std::string& why) {
    if (geteuid() == 0) {
        if (access("/dev/loop-control", R_OK | W_OK) != 0) {
            why = std::string("no loop device can be had here (/dev/loop-control): ") +
                  std::strerror(errno);
            return false;
        }
        return true;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "only root can mount a folder here: /dev/fuse is not open to other users";
        return false;
    }
    return true;
}

std::string ResolvedPath(const std::string& path) {
    // The full qualification matters here and in the other wrappers of the same name: unqualified,
    // the call would find this function and recurse without end.
    return tv::linuxmount::ResolvedPath(path);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one; a path that cannot be looked at
    // does not.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsEmptyFolder(const std::string& path) {
    DIR* folder = opendir(path.c_str());
    // A folder that cannot be opened counts as not empty, so a missing or unreadable one is not
    // taken as free to mount over.
    if (folder == nullptr) {
        return false;
    }
    bool empty = true;
    while (dirent* entry = readdir(folder)) {
        // Every folder lists itself and its parent, so these two names do not count. The first
        // other name settles the answer.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(folder);
    return empty;
}

std::string ProbeFileSystem(const std::string& disk, std::string& error) {
    return tv::linuxmount::ProbeFileSystem(disk, error);
}

std::string MissingForMaking(const std::string& type) {
    // Two steps: the first call names the programs this type needs, the second turns those that
    // are missing into the sentence.
    return tv::linuxmount::MissingPrograms(tv::linuxmount::ProgramsToMake(type));
}

std::string MissingForMounting() {
    return tv::linuxmount::MissingPrograms(tv::linuxmount::ProgramsToMount());
}

std::string MissingForGrowing() {
    return tv::linuxmount::MissingPrograms(tv::linuxmount::ProgramsToGrow());
}

bool MountFolder(const std::string& disk, const std::string& type, const std::string& folder,
                 bool readOnly, std::string& error, bool& notAllowed) {
    // The shared code takes notAllowed as a pointer, so the reference is passed on by address and
    // set there directly.
    return tv::linuxmount::MountFolder(disk, type, folder, readOnly, error, &notAllowed);
}

std::string FolderOf(const std::string& disk) {
    return tv::linuxmount::FolderOf(disk);
}

bool FolderReadOnly(const std::string& folder) {
    return tv::linuxmount::FolderReadOnly(folder);
}

UnmountResult UnmountFolder(const std::string& folder, bool force, std::vector<Holder>& holders,
                            bool& shut, std::string& error, std::string& note) {
    tv::linuxmount::Leaving leaving;
    const tv::linuxmount::LeaveResult left = tv::linuxmount::LeaveFolder(folder, force, leaving);
    // Holders are added to what the caller's list already has, so a caller reusing a list must
    // empty it first.
    for (const tv::linuxmount::Holder& holder : leaving.Holders) {
        holders.push_back({holder.Pid, holder.Command});
    }
    // These are copied whatever the outcome, so that a Busy or Failed answer also carries its
    // text.
    shut = leaving.Shut;
    error = leaving.Error;
    note = leaving.Note;
    // The two enums are separate types and are matched by name, not by value. Failed leaves the
    // switch for the return below, as would a value added later without a case.
    switch (left) {
    case tv::linuxmount::LeaveResult::Done:
        return UnmountResult::Done;
    case tv::linuxmount::LeaveResult::Busy:
        return UnmountResult::Busy;
    case tv::linuxmount::LeaveResult::Failed:
        break;
    }
    return UnmountResult::Failed;
}

void WaitUntilDiskLetGo(const std::string& disk) {
    tv::linuxmount::WaitUntilDiskLetGo(disk);
}

bool MakeFileSystem(const std::string& disk, const std::string& type, const std::string& label,
                    std::string& error) {
    return tv::linuxmount::MakeFileSystem(disk, type, label, error);
}

bool GrowExtFileSystem(const std::string& disk, std::string& error) {
    return tv::linuxmount::GrowExtFileSystem(disk, error);
}

FileSystemCheck CheckFileSystem(const std::string& disk, const std::string& type, bool repair) {
    const tv::linuxmount::CheckRun run = tv::linuxmount::CheckFileSystem(disk, type, repair);
    // Filled by position: the order must stay that of the fields in FileSystemCheck. Ran, Clean
    // and Repaired are all bool, so swapping them would still compile.
    return {run.Ran, run.Clean, run.Repaired, run.Status, run.Checker, run.Output};
}

} // namespace tv::cli
