/*
 * Finds the file that holds IsFileVault and resolves its links, then takes the version from the
 * real file's name.
 */
#include "library_version.h"

#include "tarnvault.h"

#include <cstdlib>

#include <dlfcn.h>

namespace tv::cli {

std::optional<std::string> LoadedLibraryVersion() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&IsFileVault), &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    char* file = realpath(info.dli_fname, nullptr);
    if (file == nullptr) {
        return std::nullopt;
    }
    const std::string name = file;
    std::free(file);
    // From "/lib/libtarnvault.so.1.4.2" this yields "1.4.2"; a slash after the match means it lies
    // in a directory's name.
    const size_t at = name.rfind(".so.");
    if (at == std::string::npos || name.find('/', at) != std::string::npos) {
        return std::nullopt;
    }
    return name.substr(at + 4);
}

} // namespace tv::cli
