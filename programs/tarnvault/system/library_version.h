// Which version of the library this process has loaded. One implementation
// per system.
#pragma once

#include <optional>
#include <string>

namespace tv::cli {

// Linux: from the loaded file's name, libtarnvault.so.X.Y.Z; Windows: the
// DLL's version resource. Nothing when it cannot be learnt.
std::optional<std::string> LoadedLibraryVersion();

} // namespace tv::cli
