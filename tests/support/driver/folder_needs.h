// Why vault folders cannot be tested on this machine, or empty: a root
// mount of a folder needs /dev/fuse for the served disk and a loop device.
// Linux only.
#pragma once

#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tv::test {

inline bool CharacterDevice(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

inline std::string WhyNoFolders() {
    if (!CharacterDevice("/dev/fuse")) {
        return "/dev/fuse is absent: no disk can be served here";
    }
    if (geteuid() != 0) {
        return "a root mount of a folder needs root";
    }
    if (!CharacterDevice("/dev/loop-control")) {
        return "/dev/loop-control is absent: no loop device can be had";
    }
    return "";
}

} // namespace tv::test

#define TV_NEED_FOLDERS()                                                                          \
    do {                                                                                           \
        const std::string why = ::tv::test::WhyNoFolders();                                        \
        if (!why.empty()) {                                                                        \
            GTEST_SKIP() << why;                                                                   \
        }                                                                                          \
    } while (0)
