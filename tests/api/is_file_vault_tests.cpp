// Recognising vault files: the fields tested, the size relation, sharing.
#include "support/test_support.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tv::test;

namespace {

// What one call to IsFileVault gave back: its answer, and the three out values starting from an
// 0xEE pattern. A value still holding the pattern was not written, which a start at zero could not
// show.
struct Recognised {
    uint8_t answer;
    uint8_t version = 0xEE;
    uint32_t headerSize = 0xEEEEEEEE;
    uint64_t diskSize = 0xEEEEEEEEEEEEEEEE;
};

Recognised Recognise(const std::u16string& path) {
    Recognised r{};
    r.version = 0xEE;
    r.headerSize = 0xEEEEEEEE;
    r.diskSize = 0xEEEEEEEEEEEEEEEE;
    r.answer = IsFileVault(W(path), &r.version, &r.headerSize, &r.diskSize);
    return r;
}

// One damaged or intact file. mutate edits the bytes of a fresh vault-shaped file in place and may
// change its length; expected is the answer for the result.
struct Case {
    const char* name;
    void (*mutate)(std::vector<uint8_t>&);
    uint8_t expected;
};

// The edits follow the layout of the first 17 bytes: magic at 0 to 3, version at 4, header size at
// 5 as 32 bits, disk size at 9 as 64 bits. For a disk of 1024 bytes the file must be exactly 1024
// + 512 = 1536 bytes long, so a stored disk size of 1536 would need a file of 2048 and is refused.
const Case Cases[] = {
    {"vault-shaped", [](std::vector<uint8_t>&) {}, 1},
    {"anything behind the first 17 bytes",
     [](std::vector<uint8_t>& f) {
         // Byte 17 is the first one behind the disk size. Salt and ciphertext look random anyway,
         // so recognition must not depend on anything from here on.
         for (size_t i = 17; i < f.size(); ++i) {
             f[i] = uint8_t(i * 7 + 3);
         }
     },
     1},
    {"one byte added", [](std::vector<uint8_t>& f) { f.push_back(0); }, 0},
    {"one byte cut off", [](std::vector<uint8_t>& f) { f.pop_back(); }, 0},
    {"version 2", [](std::vector<uint8_t>& f) { f[4] = 2; }, 0},
    {"header size 206", [](std::vector<uint8_t>& f) { PutLe32(f.data() + 5, 206); }, 0},
    {"wrong magic", [](std::vector<uint8_t>& f) { f[3] = 'X'; }, 0},
    {"disk size 512 larger", [](std::vector<uint8_t>& f) { PutLe64(f.data() + 9, 1536); }, 0},
    {"96 bytes", [](std::vector<uint8_t>& f) { f.resize(96); }, 0},
    {"empty", [](std::vector<uint8_t>& f) { f.clear(); }, 0},
};

} // namespace

TEST(Recognition, FieldsAndSizeRelation) {
    TempDir dir;
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = VaultShapedFile(1024);
        c.mutate(file);
        WriteFileBytes(dir.file("v"), file);
        Recognised r = Recognise(dir.widePath("v"));
        EXPECT_EQ(r.answer, c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(r.version, 1);
            EXPECT_EQ(r.headerSize, 205u);
            EXPECT_EQ(r.diskSize, 1024u);
        } else {
            // A no writes nothing.
            EXPECT_EQ(r.version, 0xEE);
            EXPECT_EQ(r.headerSize, 0xEEEEEEEEu);
            EXPECT_EQ(r.diskSize, 0xEEEEEEEEEEEEEEEEu);
        }
    }
}

TEST(Recognition, NullAndMissingPathsAreNoVault) {
    TempDir dir;
    EXPECT_EQ(IsFileVault(nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Recognise(dir.widePath("absent")).answer, 0);
    EXPECT_EQ(Recognise(TempDir::WidePath(dir.path())).answer, 0); // a folder
}

// Each out pointer may be null on its own; the answer must not depend on which ones are given.
TEST(Recognition, AnswersAloneWithoutOutPointers) {
    TempDir dir;
    WriteFileBytes(dir.file("v"), VaultShapedFile(4096));
    EXPECT_EQ(IsFileVault(W(dir.widePath("v")), nullptr, nullptr, nullptr), 1);
    uint64_t size = 0;
    EXPECT_EQ(IsFileVault(W(dir.widePath("v")), nullptr, nullptr, &size), 1);
    EXPECT_EQ(size, 4096u);
}

TEST(Recognition, FileOfExactlyFourGibibytes) {
    TempDir dir;
    // 4294966784 + 512 = 4294967296, which is 0 in 32 bits. A length or sum cut to 32 bits would
    // fail here, while the small files of the other tests would still pass.
    const uint64_t diskSize = 4294966784ull; // file of exactly 2^32 bytes
    std::vector<uint8_t> header = VaultShapedFile(0);
    PutLe64(header.data() + 9, diskSize);
    WriteFileBytes(dir.file("big"), header);
    std::filesystem::resize_file(dir.file("big"), diskSize + 512); // sparse
    Recognised r = Recognise(dir.widePath("big"));
    EXPECT_EQ(r.answer, 1);
    EXPECT_EQ(r.diskSize, diskSize);
}

TEST(Recognition, DiskSizesThatWouldWrapAreNoVault) {
    // DiskSize + 512 taken modulo 2^64 would equal these files' lengths.
    TempDir dir;
    for (size_t length : {size_t(97), size_t(98), size_t(205), size_t(511)}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> file = VaultShapedFile(0);
        // For length 97 this stores 2^64 - 415; adding 512 wraps round to 97, the file's real
        // length. The sum alone would therefore accept the file, so the wrap has to be caught.
        PutLe64(file.data() + 9, uint64_t(0) - 512 + length);
        file.resize(length);
        WriteFileBytes(dir.file("wrap"), file);
        Recognised r = Recognise(dir.widePath("wrap"));
        EXPECT_EQ(r.answer, 0);
        EXPECT_EQ(r.diskSize, 0xEEEEEEEEEEEEEEEEu);
    }
}

TEST(Recognition, SharingWithAnotherHandle) {
    TempDir dir;
    WriteFileBytes(dir.file("v"), VaultShapedFile(1024));
    const std::u16string path = dir.widePath("v");
    const auto* wpath = reinterpret_cast<const WCHAR*>(path.c_str());

    // A writer that shares reading does not hide the vault.
    HANDLE writer =
        CreateFileW(wpath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer already has write access, so Windows lets a second open succeed only if that open
    // shares writing too. IsFileVault must keep doing so for this answer to stay 1.
    EXPECT_EQ(IsFileVault(W(path), nullptr, nullptr, nullptr), 1);
    CloseHandle(writer);

    // One that shares nothing does.
    HANDLE exclusive = CreateFileW(wpath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_EQ(IsFileVault(W(path), nullptr, nullptr, nullptr), 0);
    CloseHandle(exclusive);
}
