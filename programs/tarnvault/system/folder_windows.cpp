// Windows shows a mounted vault as its drive letter, where the system
// formats it and shows its files: the tool makes no folders there.
#include "folder.h"

namespace tv::cli {

namespace {

// The one sentence for the calls here that must give a reason.
const char NoFolders[] = "on Windows a vault is its drive letter: folders are for Linux";

} // namespace

bool FoldersSupported() {
    return false;
}

bool CanMountFolders(std::string& why) {
    why = NoFolders;
    return false;
}

std::string ResolvedPath(const std::string& path) {
    return path;
}

// No look at the disk is taken: the answer is false even for a folder that exists.
bool IsFolder(const std::string&) {
    return false;
}

bool IsEmptyFolder(const std::string&) {
    return false;
}

std::string ProbeFileSystem(const std::string&, std::string& error) {
    // The error text sets this apart from an empty disk, which gives an empty type and an empty
    // error.
    error = NoFolders;
    return "";
}

// Empty means that no program is missing, not that making would work: MakeFileSystem is what
// refuses.
std::string MissingForMaking(const std::string&) {
    return "";
}

std::string MissingForMounting() {
    return "";
}

std::string MissingForGrowing() {
    return "";
}

bool MountFolder(const std::string&, const std::string&, const std::string&, bool,
                 std::string& error, bool& notAllowed) {
    error = NoFolders;
    // The refusal comes from the system, not from this user's rights, so other rights would not
    // help.
    notAllowed = false;
    return false;
}

std::string FolderOf(const std::string&) {
    return "";
}

bool FolderReadOnly(const std::string&) {
    return false;
}

UnmountResult UnmountFolder(const std::string&, bool, std::vector<Holder>&, bool& shut,
                            std::string& error, std::string&) {
    // Nothing was unmounted or closed to writing; holders and note stay as the caller passed them.
    shut = false;
    error = NoFolders;
    return UnmountResult::Failed;
}

// No loop device holds a disk here, so there is nothing to wait for.
void WaitUntilDiskLetGo(const std::string&) {}

bool MakeFileSystem(const std::string&, const std::string&, const std::string&,
                    std::string& error) {
    error = NoFolders;
    return false;
}

bool GrowExtFileSystem(const std::string&, std::string& error) {
    error = NoFolders;
    return false;
}

FileSystemCheck CheckFileSystem(const std::string&, const std::string&, bool) {
    // The defaults already say that no check ran: Ran is false and Status is -1. Only the reason
    // is added.
    FileSystemCheck check;
    check.Output = NoFolders;
    return check;
}

} // namespace tv::cli
