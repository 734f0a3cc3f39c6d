#include "made_file_guard.h"

#include "descriptor_write.h"
#include "text/text.h"

#include "tarnvault.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace tv::cli {

namespace {

// The file being made, for the signal handler: its path and what it says,
// prepared beforehand, and its identity once it has appeared. The handler
// may run on any thread (the file is written by another one than watches
// it): GuardState is a lock-free atomic, stored after what it vouches for
// is written and loaded by the handler before it reads that.
constexpr int GuardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction GuardSaved[3];
// UTF-8 takes at most 3 bytes for a UTF-16 unit, 4 for a pair of them.
char GuardPath[4 * (TV_MAX_PATH_UNITS + 1)];
char GuardNote[sizeof GuardPath + 96];
size_t GuardNoteLength = 0;
dev_t GuardDevice = 0;
ino_t GuardInode = 0;
std::atomic<int> GuardState{0}; // 0 off, 1 armed, 2 the file is known
static_assert(std::atomic<int>::is_always_lock_free);

void RemoveOnSignal(int signal) {
    struct stat info {};
    if (GuardState.exchange(0) == 2 && lstat(GuardPath, &info) == 0 && info.st_dev == GuardDevice &&
        info.st_ino == GuardInode && unlink(GuardPath) == 0) {
        WriteAll(STDERR_FILENO, GuardNote, GuardNoteLength);
    }
    for (size_t i = 0; i < 3; ++i) {
        if (GuardedSignals[i] == signal) {
            sigaction(signal, &GuardSaved[i], nullptr);
        }
    }
    raise(signal);
}

} // namespace

void GuardMadeFile(const std::u16string& path) {
    const std::string narrow = Narrow(path);
    // The progress line is cleared first where there is one: at a terminal.
    const std::string clear = isatty(STDERR_FILENO) ? "\r\x1b[K" : "";
    std::string note =
        clear + "tarnvault: interrupted; removed the unfinished file " + Printable(narrow) + "\n";
    if (note.size() > sizeof GuardNote) {
        note = clear + "tarnvault: interrupted; removed the unfinished file\n"; // too long to show
    }
    if (narrow.size() >= sizeof GuardPath) {
        return;
    }
    std::memcpy(GuardPath, narrow.c_str(), narrow.size() + 1);
    std::memcpy(GuardNote, note.data(), note.size());
    GuardNoteLength = note.size();
    GuardState.store(1);
    struct sigaction action {};
    action.sa_handler = RemoveOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
        sigaction(GuardedSignals[i], &action, &GuardSaved[i]);
    }
}

void WatchMadeFile() {
    struct stat info {};
    if (GuardState.load() == 1 && lstat(GuardPath, &info) == 0) {
        GuardDevice = info.st_dev;
        GuardInode = info.st_ino;
        GuardState.store(2);
    }
}

void ReleaseMadeFile() {
    if (GuardState.exchange(0) == 0) {
        return;
    }
    for (size_t i = 0; i < 3; ++i) {
        sigaction(GuardedSignals[i], &GuardSaved[i], nullptr);
    }
}

} // namespace tv::cli
