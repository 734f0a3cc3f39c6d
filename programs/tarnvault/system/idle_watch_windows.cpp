/*
 * Stands in for the idle watch on Windows: nothing is looked at, detached or recorded, and the
 * results say failure or no value.
 */
#include "idle_watch.h"

namespace tv::cli {

FolderLook LookAtFolder(const std::string&, const std::string&) {
    return {};
}

Detached DetachWatcher() {
    return Detached::Failed;
}

void WatcherReady() {}

bool WriteIdleRecord(char, uint32_t, const std::string&) {
    return false;
}

void RemoveIdleRecord(char) {}

std::optional<uint32_t> IdleLimit(char, const std::string&) {
    return std::nullopt;
}

} // namespace tv::cli
