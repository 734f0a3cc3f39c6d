// The library as an application loads it: at run time, its nine exports
// found by name. On Linux the shared library's path comes from the build
// (TV_SHARED_LIBRARY) unless the caller names another.
#pragma once

#include "tarnvault.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tv::test {

#if !defined(_WIN32)
inline const char* SharedLibraryPath() {
#if defined(TV_SHARED_LIBRARY)
    return TV_SHARED_LIBRARY;
#else
    return "libtarnvault.so";
#endif
}
#endif

struct Library {
    decltype(&::IsFileVault) IsFileVault = nullptr;
    decltype(&::CreateDisk) CreateDisk = nullptr;
    decltype(&::ChangeVaultPassword) ChangeVaultPassword = nullptr;
    decltype(&::MountDisk) MountDisk = nullptr;
    decltype(&::DismountDisk) DismountDisk = nullptr;
    decltype(&::IsDriveVault) IsDriveVault = nullptr;
    decltype(&::GetVaultFileStatus) GetVaultFileStatus = nullptr;
    decltype(&::GetVaultFromDriveLetter) GetVaultFromDriveLetter = nullptr;
    decltype(&::GetVaultDriveSize) GetVaultDriveSize = nullptr;

#if defined(_WIN32)
    HMODULE module = LoadLibraryW(L"tarnvault.dll");
    void* Find(const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    }
    void Unload() {
        FreeLibrary(module);
    }
#else
    void* module = nullptr;
    void* Find(const char* name) {
        return dlsym(module, name);
    }
    void Unload() {
        dlclose(module);
    }
#endif

#if defined(_WIN32)
    Library(){
#else
    explicit Library(const char* path = SharedLibraryPath())
        : module(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
#endif
        if (module == nullptr) {
            return;
}
#define TV_FIND(name) name = reinterpret_cast<decltype(name)>(Find(#name))
TV_FIND(IsFileVault);
TV_FIND(CreateDisk);
TV_FIND(ChangeVaultPassword);
TV_FIND(MountDisk);
TV_FIND(DismountDisk);
TV_FIND(IsDriveVault);
TV_FIND(GetVaultFileStatus);
TV_FIND(GetVaultFromDriveLetter);
TV_FIND(GetVaultDriveSize);
#undef TV_FIND
} // namespace tv::test
bool complete() const {
    return module != nullptr && IsFileVault && CreateDisk && ChangeVaultPassword && MountDisk &&
           DismountDisk && IsDriveVault && GetVaultFileStatus && GetVaultFromDriveLetter &&
           GetVaultDriveSize;
}
}
;

} // namespace tv::test
