// What the rows of the benchmark table share: the password, salt and data
// they work on, the AES-256 test key, and the folder for their files.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tv::bench {

namespace fs = std::filesystem;

extern const char16_t Password[29];
extern uint8_t Salt[64];
extern std::vector<uint8_t> Mebibyte;
// Where the rows make their files.
extern fs::path ScratchDir;
// The size of the vaults the creation rows make.
extern uint64_t CreateSize;

// Fills the salt and the mebibyte of data.
void FillInputs();
void KeyBytes(uint8_t key[32]);

inline const WCHAR* Wide(const char16_t* s) {
    return reinterpret_cast<const WCHAR*>(s);
}
inline std::u16string ToU16(const fs::path& p) {
    return p.u16string();
}

// Removes the file when it goes out of scope.
struct FileRemover {
    fs::path path;
    ~FileRemover() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

} // namespace tv::bench
