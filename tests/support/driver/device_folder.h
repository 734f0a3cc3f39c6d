// Linux only: points TARNVAULT_DEVICE_DIR, the platform layer's device
// folder, at a folder for as long as the object lives, then puts back what
// the variable held before (or unsets it).
#pragma once

#ifndef _WIN32

#include <optional>
#include <string>

namespace tv::test {

class DeviceFolderSetting {
  public:
    explicit DeviceFolderSetting(const std::string& folder);
    ~DeviceFolderSetting();
    DeviceFolderSetting(const DeviceFolderSetting&) = delete;
    DeviceFolderSetting& operator=(const DeviceFolderSetting&) = delete;

  private:
    std::optional<std::string> previous_;
};

} // namespace tv::test

#endif
