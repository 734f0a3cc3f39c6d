// Creating vault files: the order of argument tests and the file produced.
#include "support/test_support.h"

#include "crypto/whitened.h"
#include "vault/key_wrap.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace tv::test;

namespace {

// At 17 units this lies within the accepted 8 to 256, so where it is used a refusal must come from
// the path, the size or the file.
const std::u16string Good = U16("creation password");

} // namespace

TEST(CreateDisk, OrderOfArgumentTests) {
    TempDir dir;
    const std::u16string path = dir.widePath("v.tv");
    const std::u16string none;
    struct Case {
        const char* name;
        bool withPath;
        const std::u16string* password; // null for no password
        uint64_t size;
        uint32_t expected;
    };
    // The lengths straddle both limits: 7 and 257 units are refused with 2 and 12 in the table,
    // while 8 and 256 must succeed after the loop.
    const std::u16string seven = Repeat(u'p', 7), eight = Repeat(u'p', 8);
    const std::u16string long257 = Repeat(u'p', 257), max256 = Repeat(u'p', 256);
    // Rows with several faults fix the order by which status wins. Size 1000 leaves 488 over a
    // multiple of 512 and gives 6 even with no path; size 0 with no path gives 5, so the path is
    // tested before the zero size; 257 units with 512 bytes gives 12, so password length precedes
    // the minimum size.
    const Case cases[] = {
        {"size not a multiple of 512 comes first", false, nullptr, 1000, 6},
        {"zero size with no path", false, &Good, 0, 5},
        {"zero size", true, &Good, 0, 6},
        {"no password", true, nullptr, 1024, 1},
        {"7 units", true, &seven, 1024, 2},
        {"257 units", true, &long257, 1024, 12},
        {"257 units, bad size", true, &long257, 512, 12},
        {"512 bytes of disk", true, &Good, 512, 6},
        {"716 is no multiple of 512", true, &Good, 716, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateDisk(c.withPath ? W(path) : nullptr, c.password ? W(*c.password) : nullptr,
                             c.size, 0),
                  c.expected);
        // All rows share one path, so a file left by one refusal would fail the rows after it too.
        EXPECT_FALSE(std::filesystem::exists(dir.file("v.tv")));
    }
    // Succeeds only while the path is still free, since an existing file is refused.
    EXPECT_EQ(CreateDisk(W(path), W(eight), 1024, 0), TV_CREATE_OK);
    EXPECT_EQ(CreateDisk(W(dir.widePath("max.tv")), W(max256), 1024, 0), TV_CREATE_OK);
}

TEST(CreateDisk, PathLengthLimit) {
    TempDir dir;
    // 16000 units with the terminator is 32002 bytes: refused before any file work.
    std::u16string tooLong = TempDir::WidePath(dir.path()) + u"/" + Repeat(u'a', 16000);
    // The directory prefix made the string longer than 16000, so it is cut back to sit exactly one
    // unit over the limit.
    tooLong.resize(16000);
    EXPECT_EQ(CreateDisk(W(tooLong), W(Good), 1024, 0), TV_CREATE_PATH_TOO_LONG);
    // 15999 units pass the length test; no file system takes such a name.
    std::u16string longest = tooLong.substr(0, 15999);
    EXPECT_EQ(CreateDisk(W(longest), W(Good), 1024, 0), TV_CREATE_CANNOT_CREATE_OR_WRITE);
}

TEST(CreateDisk, ExistingFileIsLeftUntouched) {
    TempDir dir;
    const std::vector<uint8_t> content = {'k', 'e', 'e', 'p'};
    WriteFileBytes(dir.file("v.tv"), content);
    EXPECT_EQ(CreateDisk(W(dir.widePath("v.tv")), W(Good), 1024, 0),
              TV_CREATE_CANNOT_CREATE_OR_WRITE);
    EXPECT_EQ(ReadFileBytes(dir.file("v.tv")), content);
}

TEST(CreateDisk, MakesACompleteVault) {
    TempDir dir;
    const uint64_t diskSize = 8 * 512;
    // Both extremes of the last argument must give the same layout. Each pass needs its own file
    // name, as creation never replaces a file.
    for (uint32_t fourth : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(fourth);
        const std::string name = "v" + std::to_string(fourth) + ".tv";
        ASSERT_EQ(CreateDisk(W(dir.widePath(name)), W(Good), diskSize, fourth), TV_CREATE_OK);
        std::vector<uint8_t> file = ReadFileBytes(dir.file(name));
        // One 512-byte header sector precedes the data: 4096 + 512 = 4608.
        ASSERT_EQ(file.size(), diskSize + 512);
        uint64_t reported = 0;
        EXPECT_EQ(IsFileVault(W(dir.widePath(name)), nullptr, nullptr, &reported), 1);
        EXPECT_EQ(reported, diskSize);
        for (size_t i = 205; i < 512; ++i) {
            ASSERT_EQ(file[i], 0) << "byte " << i;
        }
        // Unlocking works in place, so it gets a copy and the bytes in file stay as read for the
        // salt below.
        std::vector<uint8_t> header(file.begin(), file.begin() + 205);
        EXPECT_EQ(UnlockVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(Good.c_str())),
                  0u);

        // The second sector deciphers to zeros under the password key at counter 1.
        uint8_t passwordKey[32];
        DeriveVaultKey(reinterpret_cast<const WCHAR*>(Good.c_str()), file.data() + 97, passwordKey);
        VaultCipherContext* context = AllocCipherContext();
        ASSERT_NE(context, nullptr);
        SetCipherKey(passwordKey, context);
        uint8_t sector[512];
        // Offset 1024 skips the header sector and data sector 0, which makes this data sector 1
        // and matches the counter passed below.
        std::memcpy(sector, file.data() + 1024, 512);
        WhitenedDecrypt(sector, 512, 1, context);
        FreeCipherContext(context);
        const uint8_t zeros[512] = {};
        EXPECT_EQ(0, std::memcmp(sector, zeros, 512));
    }
}
