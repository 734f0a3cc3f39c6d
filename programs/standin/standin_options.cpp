/*
 * Turns the command line into an Options, or into an exit code when the run is to end here. Words
 * are read left to right, and a repeated option overwrites its earlier value. The drives folder is
 * settled only after the loop, because it depends on --dir and --no-drives, which may stand before
 * or after --drives. With 0 or 2 the Options may be half filled; they are complete only with -1.
 */
#include "standin_options.h"

#include "device_paths.h"
#include "mount_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#ifndef TV_STANDIN_VERSION
#error "TV_STANDIN_VERSION gives the stand-in's version"
#endif

namespace tv::standin::program {
namespace {

// The defaults quoted here (group tarnvault, 8 letters, 30 seconds) are plain text; the values in
// force are the initialisers in Options, so the two change together.
constexpr char Usage[] =
    "usage: tarnvault-standin [--dir DIR] [--drives DIR | --no-drives] [--group GROUP]\n"
    "                         [--letters-per-user N] [--stop-wait SECONDS] [--foreground]\n"
    "       tarnvault-standin --help | --version\n"
    "\n"
    "Plays the tarnvault vault disk driver: serves the socket DIR/TARNDISK\n"
    "(DIR: $TARNVAULT_DEVICE_DIR, else /run/tarnvault) and each mounted vault's\n"
    "disk as a file in the drives folder (DIR/drives unless --drives names\n"
    "another, which DIR/drives then links to; --no-drives keeps only the\n"
    "mount table).\n"
    "\n"
    "  --group GROUP  the group whose members may use the socket (tarnvault)\n"
    "  --letters-per-user N\n"
    "                 the most drive letters one user other than root may hold\n"
    "                 (8; 0: no bound)\n"
    "  --stop-wait SECONDS\n"
    "                 at a stop, how long the vaults may take to dismount before\n"
    "                 those that have not are detached lazily (30)\n"
    "  --foreground   stay in the foreground (always so; for systemd units)\n"
    "  --help         this text\n"
    "  --version      the version\n";

constexpr char TestUsage[] =
    "\n"
    "Test build: obeys root's IOCTL_STANDIN_* controls.\n"
    "  --record-requests  keep the last request for IOCTL_STANDIN_LAST_REQUEST\n"
    "                     (a mount's copy holds its password)\n";

} // namespace

int ParseArguments(int argc, char** argv, Options* options) {
    options->Dir = DeviceFolder();
    std::string drives;
    bool serveDrives = true;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // An option that lacks its value as the last word matches no branch and ends in the final
        // else. Otherwise the next word is the value whatever it looks like: --dir --foreground
        // names a folder called --foreground.
        const bool hasValue = i + 1 < argc;
        if (word == "--help") {
            std::printf("%s%s", Usage, TestBuild ? TestUsage : "");
            return 0;
        } else if (word == "--version") {
            std::printf("tarnvault-standin %s%s\n", TV_STANDIN_VERSION,
                        TestBuild ? " (test build)" : "");
            return 0;
        } else if (word == "--dir" && hasValue) {
            options->Dir = argv[++i];
        } else if (word == "--drives" && hasValue) {
            drives = argv[++i];
        } else if (word == "--group" && hasValue) {
            options->Group = argv[++i];
        } else if (word == "--letters-per-user" && hasValue) {
            char* end = nullptr;
            const unsigned long count = std::strtoul(argv[++i], &end, 10);
            // strtoul by itself takes signs, leading blanks and empty text, hence the test for a
            // first digit; 12x is refused because end stops at the x. A number too large for
            // unsigned long comes back as ULONG_MAX and fails the upper bound.
            if (argv[i][0] < '0' || argv[i][0] > '9' || *end != '\0' || count > DriveCount) {
                std::fprintf(stderr,
                             "tarnvault-standin: --letters-per-user takes a number from 0 to "
                             "%u, not %s\n",
                             DriveCount, argv[i]);
                return 2;
            }
            options->LettersPerUser = uint32_t(count);
        } else if (word == "--stop-wait" && hasValue) {
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(argv[++i], &end, 10);
            if (argv[i][0] < '0' || argv[i][0] > '9' || *end != '\0' || seconds > 3600) {
                std::fprintf(stderr,
                             "tarnvault-standin: --stop-wait takes seconds from 0 to 3600, not "
                             "%s\n",
                             argv[i]);
                return 2;
            }
            options->StopSeconds = int(seconds);
        } else if (word == "--no-drives") {
            serveDrives = false;
        } else if (word == "--foreground") {
        } else if (word == "--record-requests" && TestBuild) {
            options->RecordRequests = true;
        } else {
            // Outside a test build --record-requests is refused here too.
            std::fprintf(stderr, "tarnvault-standin: unknown or incomplete option %s\n%s",
                         word.c_str(), Usage);
            return 2;
        }
    }
    if (!serveDrives && !drives.empty()) {
        std::fprintf(stderr, "tarnvault-standin: --drives and --no-drives exclude each other\n");
        return 2;
    }
    // Started in /srv, --drives vaults becomes /srv/vaults.
    if (!drives.empty() && drives[0] != '/') {
        // Published as a link's target, which must not depend on where the
        // stand-in was started.
        char* here = getcwd(nullptr, 0);
        drives = std::string(here != nullptr ? here : "") + "/" + drives;
        free(here);
    }
    // The default is spelled exactly as PublishDrivesFolder spells the published path, so the two
    // compare equal there and no link is made.
    options->Drives = !serveDrives     ? ""
                      : drives.empty() ? options->Dir + "/" + DrivesFolderName
                                       : drives;
    return -1;
}

} // namespace tv::standin::program
