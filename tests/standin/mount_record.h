// A mount request as the library builds it, for tests that talk to the
// stand-ins directly.
#pragma once

#include "driver_records.h"

#include <cstring>
#include <memory>
#include <string>

inline std::unique_ptr<MountRequest> NewMountRequest(uint8_t index, const std::u16string& path,
                                                     const std::u16string& password) {
    auto request = std::make_unique<MountRequest>();
    std::memset(request.get(), 0, sizeof(MountRequest));
    request->DriveIndex = index;
    request->PathLength = uint16_t(path.size() * 2);
    std::memcpy(request->Path, path.data(), path.size() * 2);
    request->PasswordLength = uint16_t(password.size() * 2);
    std::memcpy(request->Password, password.data(), password.size() * 2);
    request->Marker = 1;
    request->HeaderSize = 205;
    return request;
}
