/*
 * Saves the variable's old value before overwriting it and puts it back on destruction, keeping an
 * unset variable distinct from an empty one.
 */
#ifndef _WIN32

#include "support/driver/device_folder.h"

#include <cstdlib>

namespace tv::test {

namespace {
constexpr const char* Variable = "TARNVAULT_DEVICE_DIR";
}

DeviceFolderSetting::DeviceFolderSetting(const std::string& folder) {
    if (const char* old = std::getenv(Variable)) {
        // Copied, because setenv may invalidate the pointer getenv returned.
        previous_ = old;
    }
    setenv(Variable, folder.c_str(), 1);
}

DeviceFolderSetting::~DeviceFolderSetting() {
    if (previous_) {
        setenv(Variable, previous_->c_str(), 1);
    } else {
        unsetenv(Variable);
    }
}

} // namespace tv::test

#endif
