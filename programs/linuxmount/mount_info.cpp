/*
 * Reads this process's mount table from /proc and the loop devices' backing files from /sys, to
 * tell which mounts stand on a given disk file. Table lines are parsed into entries, and an entry
 * matches either by its FUSE source or by the file behind its loop device. Nothing is cached, so
 * each call sees the state of that moment. Paths are compared as plain text, so callers pass them
 * resolved.
 */
#include "mount_info.h"

#include <dirent.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tv::linuxmount {

namespace {

// The kernel writes space, tab, newline and backslash in paths as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        // Three octal digits must follow the backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
        // Anything else is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

} // namespace

// id parent major:minor root point options [optional fields] - type source super-options
bool ParseMountInfoLine(const std::string& line, MountEntry& entry) {
    std::istringstream in(line);
    std::string id, parent, device, root, point, options, word;
    if (!(in >> id >> parent >> device >> root >> point >> options)) {
        return false;
    }
    // The number of optional fields varies, so they are skipped up to the lone "-"; a line without
    // one is refused below.
    while (in >> word && word != "-") {
    }
    std::string type, source;
    if (word != "-" || !(in >> type >> source)) {
        return false;
    }
    char* end = nullptr;
    const unsigned long major = std::strtoul(device.c_str(), &end, 10);
    const unsigned long minor = *end == ':' ? std::strtoul(end + 1, nullptr, 10) : 0;
    entry = {Unescape(point), Unescape(type), Unescape(source), std::atoi(id.c_str()),
             makedev(major, minor)};
    return true;
}

// Keeps the kernel's order, on which MountAt relies to take the last match as the top mount.
std::vector<MountEntry> ReadMountInfo() {
    std::vector<MountEntry> entries;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    MountEntry entry;
    while (std::getline(in, line)) {
        if (ParseMountInfoLine(line, entry)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::string LoopBacking(const std::string& device) {
    // The search starts after "/dev/", so a further slash, as in "/dev/loop/3", is refused.
    if (device.rfind("/dev/loop", 0) != 0 || device.find('/', 5) != std::string::npos) {
        return "";
    }
    std::ifstream in("/sys/block/" + device.substr(5) + "/loop/backing_file");
    std::string backing;
    std::getline(in, backing);
    return backing;
}

bool LoopOver(const std::string& file) {
    DIR* block = opendir("/sys/block");
    if (block == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(block)) {
        if (std::strncmp(entry->d_name, "loop", 4) == 0 &&
            LoopBacking(std::string("/dev/") + entry->d_name) == file) {
            found = true;
            break;
        }
    }
    closedir(block);
    return found;
}

std::vector<MountEntry> MountsFrom(const std::string& file) {
    std::vector<MountEntry> found;
    for (const MountEntry& entry : ReadMountInfo()) {
        const bool fuse = entry.Type.rfind("fuse.", 0) == 0 && entry.Source == file;
        // A kernel mount names the loop device as its source, so its backing file is compared
        // instead.
        if (fuse || LoopBacking(entry.Source) == file) {
            found.push_back(entry);
        }
    }
    return found;
}

} // namespace tv::linuxmount
