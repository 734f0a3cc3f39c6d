// create makes its vault itself, the fast way (the processor's AES wherever
// the processor has it, large batches on every core, large writes): the
// file it leaves is the format's, read by the test's own decoder, and byte
// for byte what the library's CreateDisk makes from the same key, salt and
// identifier.
#include "creation_reference.h"
#include "support/decode/vault_oracle.h"
#include "support/test_support.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tv::test {
namespace {

const std::u16string Password = u"creation password";
const std::string PasswordLine = "creation password\n";

struct Size {
    const char* Name;
    uint64_t Bytes;
};

class CreationTest : public ::testing::TestWithParam<Size> {
  protected:
    TempDir dir_;
};

// Whether the text is a GUID as StringFromGUID2 writes one, of a random
// (version 4, variant 10xx) GUID.
bool IsRandomGuidText(const std::u16string& id) {
    if (id.size() != 38 || id.front() != u'{' || id.back() != u'}') {
        return false;
    }
    for (size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        const char16_t c = id[i];
        if (hyphen ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return id[15] == u'4' && (id[20] == u'8' || id[20] == u'9' || id[20] == u'A' || id[20] == u'B');
}

std::vector<uint8_t> SectorAt(const std::vector<uint8_t>& file, uint64_t sector) {
    const auto start = file.begin() + std::ptrdiff_t(DataAreaOffset + 512 * sector);
    return std::vector<uint8_t>(start, start + 512);
}

TEST_P(CreationTest, TheFileIsWhatCreateDiskMakesFromTheSameKeyMaterial) {
    const uint64_t size = GetParam().Bytes;
    const std::filesystem::path vault = dir_.file("new.tv");
    const ToolResult r = RunTool({"create", ToolArg(vault), "--size", std::to_string(size),
                                  "--filesystem", "none", "--password-stdin"},
                                 PasswordLine);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const std::vector<uint8_t> file = ReadFileBytes(vault);
    ASSERT_EQ(file.size(), size + DataAreaOffset);

    // The decoder's reading: the header opens with the password.
    const ::oracle::Decoded decoded = ::oracle::DecodeVault(file, Password);
    ASSERT_EQ(decoded.error, "");
    EXPECT_EQ(decoded.diskSize, size);
    EXPECT_TRUE(IsRandomGuidText(decoded.vaultId)) << "a random GUID's text";
    // The header and its key block as the decoder encodes the same parts,
    // then zeros up to the data area.
    const std::vector<uint8_t> header =
        ::oracle::EncodeHeader(Password, size, decoded.vaultKey, decoded.salt, 0, decoded.vaultId);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin())) << "the header";
    EXPECT_TRUE(std::all_of(file.begin() + HeaderLength, file.begin() + DataAreaOffset,
                            [](uint8_t b) { return b == 0; }))
        << "bytes 205 to 511";
    // The first, a middle and the last sector, each a zero sector enciphered
    // under the password key at its own counter; then every sector.
    const uint64_t sectors = size / 512;
    for (const uint64_t sector : {uint64_t(0), sectors / 2, sectors - 1}) {
        EXPECT_EQ(SectorAt(file, sector), ::oracle::ZeroSector(decoded.passwordKey, sector))
            << "sector " << sector;
    }
    EXPECT_EQ(::oracle::FirstNonZeroDataOffset(file, decoded.passwordKey), 0u);

    // The library's own creation from the same key material.
    const std::vector<uint8_t> library = CreateDiskBytes(
        dir_.file("library.tv"), Password, size, decoded.vaultKey, decoded.salt, decoded.vaultId);
    EXPECT_TRUE(library == file) << "the file differs from CreateDisk's";
}

// The smallest disk, exactly one batch of sectors, and more batches than a
// machine has makers and spare slots, with a short last batch.
INSTANTIATE_TEST_SUITE_P(Sizes, CreationTest,
                         ::testing::Values(Size{"TwoSectors", 1024}, Size{"OneBatch", 1 << 20},
                                           Size{"ManyBatches", (40u << 20) + 3 * 512}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace tv::test
