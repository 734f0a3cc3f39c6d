// Helpers shared by the test programs of both builds.
#pragma once

#include "support/decode/little_endian.h"
#include "tarnvault.h"
#include "support/decode/vault_numbers.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::test {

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

// Bytes of a vault-shaped file: Magic, Version, HeaderSize and DiskSize set,
// everything else zero, DiskSize + 512 bytes long.
std::vector<uint8_t> VaultShapedFile(uint64_t diskSize);

// Runs body on `threads` threads that all start together (a barrier), and
// returns when every one has ended: the tests' races.
void RunTogether(int threads, const std::function<void()>& body);

// Whether `needle` occurs anywhere in `haystack`.
bool Contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, size_t length);

} // namespace tv::test
