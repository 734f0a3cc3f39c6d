// Helpers shared by the test programs of both builds.
#pragma once

#include "tarnvault.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tvt {

// ASCII text as UTF-16.
std::u16string U16(std::string_view ascii);
// n copies of one code unit.
std::u16string Repeat(char16_t unit, size_t n);
// A UTF-16 string as the public header's code-unit type.
inline const TvChar16* W(const std::u16string& s) {
    return reinterpret_cast<const TvChar16*>(s.c_str());
}

// A fresh folder that is removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(std::string_view name) const { return path_ / name; }
    // The path of a file in the folder as the library takes it.
    std::u16string widePath(std::string_view name) const { return WidePath(file(name)); }

    static std::u16string WidePath(const std::filesystem::path& p);

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

// Little-endian field access in byte buffers.
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p) {
    return Le32(p) | uint64_t(Le32(p + 4)) << 32;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}
inline void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// Bytes of a vault-shaped file: Magic, Version, HeaderSize and DiskSize set,
// everything else zero, DiskSize + 512 bytes long.
std::vector<uint8_t> VaultShapedFile(uint64_t diskSize);

// Whether `needle` occurs anywhere in `haystack`.
bool Contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, size_t length);

} // namespace tvt
