// mount --idle's watcher, and the limit status and list show.
#pragma once

#include "arguments/arguments.h"

#include <cstdint>
#include <string>

namespace tv::cli {

// Leaves a watcher behind for the letter's folder; false when none could
// be started (the folder stays mounted without one).
bool StartIdleWatcher(const Arguments& args, char letter, const std::string& folder,
                      uint32_t seconds);
// The idle limit of the letter's folder as the user writes one ("90s",
// "30m"), empty when no watcher watches it.
std::string IdleTail(char letter, const std::string& folder);

} // namespace tv::cli
