// mount --idle: a watcher that dismounts the folder once nothing has held
// it and its disk has seen no I/O for the limit, through the plain
// dismount, which leaves a folder in use alone.
#include "idle_watcher.h"

#include "commands.h"
#include "folder_commands.h"
#include "system/driver_reach.h"
#include "system/idle_watch.h"
#include "text/exit_codes.h"

#include "tarnvault.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace tv::cli {

bool StartIdleWatcher(const Arguments& args, char letter, const std::string& folder,
                      uint32_t seconds) {
    const auto served = ServedDisk(letter);
    if (!served) {
        return false;
    }
    switch (DetachWatcher()) {
    case Detached::Parent:
        return true;
    case Detached::Failed:
        return false;
    case Detached::Watcher:
        break;
    }
    WipePasswords();
    WriteIdleRecord(letter, seconds, folder);
    WatcherReady();
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::seconds(seconds);
    const auto pause = std::clamp<std::chrono::milliseconds>(
        std::chrono::milliseconds(uint64_t(seconds) * 250), std::chrono::milliseconds(500),
        std::chrono::milliseconds(5000));
    Arguments one = args;
    one.Quiet = true;
    one.Force = false;
    one.Json = false;
    one.All = false;
    one.Operands = {std::string(1, letter)};
    FolderLook last = LookAtFolder(folder, *served);
    auto quietSince = Clock::now();
    while (last.Mounted) {
        std::this_thread::sleep_for(pause);
        const FolderLook now = LookAtFolder(folder, *served);
        if (!now.Mounted) {
            break;
        }
        if (now.Held || now.Io != last.Io) {
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= limit) {
            // The plain path: a folder that someone opened meanwhile is
            // refused as busy, and the watch goes on.
            if (FolderOfLetter(letter) == folder && RunDismount(one) == ExitOk) {
                break;
            }
            quietSince = Clock::now();
        }
        last = now;
    }
    RemoveIdleRecord(letter);
    WipePasswords();
    std::_Exit(0);
}

std::string IdleTail(char letter, const std::string& folder) {
    const auto seconds = folder.empty() ? std::nullopt : IdleLimit(letter, folder);
    if (!seconds) {
        return "";
    }
    const uint32_t s = *seconds;
    return s % 3600 == 0 ? std::to_string(s / 3600) + "h"
           : s % 60 == 0 ? std::to_string(s / 60) + "m"
                         : std::to_string(s) + "s";
}

} // namespace tv::cli
