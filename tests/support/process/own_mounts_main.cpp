// tv-own-mounts COMMAND [ARGUMENT...]: runs COMMAND (an absolute path) in a
// mount namespace of its own that holds no copy of another test's mounts,
// for the tests' shell scripts and command lines.
#include "support/process/own_mounts.h"

#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: tv-own-mounts /ABSOLUTE/COMMAND [ARGUMENT...]\n");
        return 2;
    }
    std::string why;
    if (!tv::test::EnterOwnMountNamespace(&why)) {
        std::fprintf(stderr, "tv-own-mounts: %s\n", why.c_str());
        return 77;
    }
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
