#include "support/process/own_mounts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tv::test {
namespace {

struct MountLine {
    std::string Point;
    std::string Type;
    std::string Source;
};

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out +=
                char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<MountLine> Mounts() {
    std::vector<MountLine> mounts;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        // ID PARENT MAJ:MIN ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::istringstream words(line);
        std::string id, parent, device, root, point, options, word;
        words >> id >> parent >> device >> root >> point >> options;
        while (words >> word && word != "-") {
        }
        MountLine mount;
        words >> mount.Type >> mount.Source;
        mount.Point = Unescaped(point);
        mount.Source = Unescaped(mount.Source);
        mounts.push_back(mount);
    }
    return mounts;
}

// What another test serves or holds a device for.
bool OthersMount(const MountLine& mount) {
    return mount.Type == "fuse" || mount.Type == "fuseblk" || mount.Type.rfind("fuse.", 0) == 0 ||
           mount.Source.rfind("/dev/loop", 0) == 0;
}

bool Within(const std::string& path, const std::string& point) {
    return point == "/" || path == point ||
           (path.rfind(point, 0) == 0 && path.size() > point.size() && path[point.size()] == '/');
}

std::string RealPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
}

} // namespace

bool EnterOwnMountNamespace(std::string* why) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", "none", MS_REC | MS_SLAVE, nullptr) != 0) {
        if (why) {
            *why = std::string("no mount namespace of its own: ") + std::strerror(errno);
        }
        return false;
    }
    // A clone, or a build, may itself lie on FUSE or a loop device.
    const std::string here = RealPath(".");
    const std::string program = RealPath("/proc/self/exe");
    // Detaching a mount takes those on it along; a copy under another mount
    // at the same point waits for the next round.
    for (int round = 0; round < 8; ++round) {
        const std::vector<MountLine> mounts = Mounts();
        bool detached = false;
        for (size_t i = 0; i < mounts.size(); ++i) {
            const MountLine& mount = mounts[i];
            if (!OthersMount(mount) || mount.Point == "/" || Within(here, mount.Point) ||
                Within(program, mount.Point)) {
                continue;
            }
            bool topmost = true;
            for (size_t later = i + 1; later < mounts.size(); ++later) {
                topmost = topmost && mounts[later].Point != mount.Point;
            }
            if (topmost && umount2(mount.Point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0) {
                detached = true;
            }
        }
        if (!detached) {
            break;
        }
    }
    return true;
}

} // namespace tv::test
