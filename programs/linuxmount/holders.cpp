/*
 * Walks the numeric entries of /proc and tests each process by its links, descriptors and
 * mappings. Processes does the walk and takes the test as a callable; HoldersOf and OpenersOf
 * differ in the test they pass. A process that ends midway or may not be inspected yields empty
 * text or no lines, so it counts as not holding instead of raising an error. WaitForExit polls
 * such a list until its processes have ended or the time is up.
 */
#include "holders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tv::linuxmount {

namespace {

// What a link in /proc names, read as text: never followed, so nothing of
// the file system it names is asked.
std::string LinkText(const std::string& link) {
    char text[4096];
    const ssize_t length = readlink(link.c_str(), text, sizeof text);
    // readlink does not report truncation: a result that fills the buffer may be a cut path, so it
    // counts as no answer, as a failed call does.
    return length > 0 && size_t(length) < sizeof text ? std::string(text, size_t(length)) : "";
}

// The character after the prefix must be a slash: with folder /mnt/a, /mnt/a/x is under it and
// /mnt/ab is not. The folder must therefore come without a trailing slash.
bool Under(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/');
}

// The mount id of an open descriptor, from its fdinfo.
int MountIdOf(const std::string& base, const char* fd) {
    std::ifstream info(base + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("mnt_id:", 0) == 0) {
            return std::atoi(line.c_str() + 7);
        }
    }
    // No real mount has the id -1, so a descriptor that was closed meanwhile matches none.
    return -1;
}

// A mapping outlives the descriptor it was made from, so it has to be looked for separately.
bool MapsDevice(const std::string& base, const char* deviceText) {
    std::ifstream maps(base + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset dev inode path
        std::istringstream fields(line);
        std::string address, perms, offset, dev;
        fields >> address >> perms >> offset >> dev;
        if (dev == deviceText) {
            return true;
        }
    }
    return false;
}

// Whether an open descriptor of the process matches (by its number).
template <typename Match> bool AnyDescriptor(const std::string& base, Match match) {
    DIR* fds = opendir((base + "/fd").c_str());
    if (fds == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* fd = readdir(fds)) {
        if (fd->d_name[0] != '.' && match(fd->d_name)) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

std::string CommandOf(const std::string& base) {
    std::ifstream comm(base + "/comm");
    std::string command;
    std::getline(comm, command);
    return command;
}

// Every other process for which `holds` says yes.
template <typename Holds> std::vector<Holder> Processes(Holds holds) {
    std::vector<Holder> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const std::string self = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        // Entries such as "self" or "meminfo" are not processes. The caller's own process is left
        // out, so it is never reported or waited for.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == self) {
            continue;
        }
        const std::string base = "/proc/" + pid;
        if (holds(base)) {
            found.push_back({std::stoi(pid), CommandOf(base)});
        }
    }
    closedir(proc);
    return found;
}

// Gone, or a zombie that only waits to be reaped.
bool Gone(int pid) {
    // Signal 0 delivers nothing and just checks that the process exists. EPERM means it exists
    // under another user, so ESRCH alone counts as gone.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    // The command stands in parentheses and may itself contain ")", so the last one is taken: in
    // "812 (a) b) Z 1" the state is two characters after it.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

std::vector<Holder> HoldersOf(int mountId, const std::string& folder, dev_t device) {
    char deviceText[32];
    // The form must equal the device column of /proc/PID/maps, two hex digits at least: device
    // 8:17 becomes "08:11".
    std::snprintf(deviceText, sizeof deviceText, "%02x:%02x", major(device), minor(device));
    return Processes([&](const std::string& base) {
        return Under(LinkText(base + "/cwd"), folder) || Under(LinkText(base + "/root"), folder) ||
               Under(LinkText(base + "/exe"), folder) ||
               AnyDescriptor(base,
                             [&](const char* fd) {
                                 // The mount id matches whatever path the link shows; the path
                                 // also catches files on another mount nested below the folder,
                                 // which has its own id.
                                 return MountIdOf(base, fd) == mountId ||
                                        Under(LinkText(base + "/fd/" + fd), folder);
                             }) ||
               MapsDevice(base, deviceText);
    });
}

std::vector<Holder> OpenersOf(const std::string& path) {
    return Processes([&](const std::string& base) {
        return AnyDescriptor(base,
                             [&](const char* fd) { return LinkText(base + "/fd/" + fd) == path; });
    });
}

std::vector<Holder> WaitForExit(const std::vector<Holder>& processes, int milliseconds) {
    std::vector<Holder> left = processes;
    // The look comes before the sleep, so 0 milliseconds still gives one look; 120 gives looks at
    // 0, 50, 100 and 150.
    for (int waited = 0;; waited += 50) {
        std::vector<Holder> still;
        for (const Holder& process : left) {
            if (!Gone(process.Pid)) {
                still.push_back(process);
            }
        }
        left = still;
        if (left.empty() || waited >= milliseconds) {
            return left;
        }
        usleep(50 * 1000);
    }
}

} // namespace tv::linuxmount
