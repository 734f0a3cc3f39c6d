// The served disk's data path against the library's whitened mode: both
// forms of the disk cipher give the library's bytes, for any run of sectors
// and across the wrap of the counter.
#include "disk_cipher.h"
#include "support/stack_residue.h"

#include "crypto/whitened.h"
#include "vault/cipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using tv::standin::SectorBytes;

class DiskCipherTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !tv::standin::ProcessorHasAes()) {
            GTEST_SKIP() << "the processor has no AES instructions";
        }
        for (auto& b : key) {
            b = uint8_t(random());
        }
        ASSERT_TRUE(tv::standin::OpenDiskCipher(&cipher, key, GetParam()));
        reference = AllocCipherContext();
        ASSERT_NE(reference, nullptr);
        SetCipherKey(key, reference);
    }
    void TearDown() override {
        if (cipher.Context != nullptr) {
            tv::standin::CloseDiskCipher(&cipher);
        }
        FreeCipherContext(reference);
    }

    std::mt19937_64 random{11};
    uint8_t key[32];
    tv::standin::DiskCipher cipher{};
    VaultCipherContext* reference = nullptr;
};

TEST_P(DiskCipherTest, SectorsAreTheWhitenedModeAtTheirCounters) {
    // Sector 0 starts at 2^64 - 31, so its blocks cross the counter's wrap;
    // runs of every length around the eight blocks processed together.
    const uint64_t sectors[] = {0, 1, 2, 1000, (uint64_t(1) << 59) - 1, (uint64_t(1) << 59)};
    for (const uint64_t first : sectors) {
        for (const size_t count : {size_t(1), size_t(2), size_t(3), size_t(17)}) {
            std::vector<uint8_t> plain(count * SectorBytes);
            for (auto& b : plain) {
                b = uint8_t(random());
            }
            std::vector<uint8_t> ours = plain;
            tv::standin::EncipherSectors(cipher, ours.data(), first, count);
            for (size_t k = 0; k < count; ++k) {
                std::vector<uint8_t> sector(plain.begin() + k * SectorBytes,
                                            plain.begin() + (k + 1) * SectorBytes);
                WhitenedEncrypt(sector.data(), SectorBytes, 32 * (first + k) - 31, reference);
                ASSERT_TRUE(
                    std::equal(sector.begin(), sector.end(), ours.begin() + k * SectorBytes))
                    << "sector " << first + k;
            }
            tv::standin::DecipherSectors(cipher, ours.data(), first, count);
            EXPECT_EQ(ours, plain);
        }
    }
}

// The sector loops and the keying leave nothing of VaultKey or its
// schedules on the stack below them: the stand-in runs them for every
// request of a mounted disk.
TEST_P(DiskCipherTest, LeavesNoKeyOnTheStack) {
    if (const char* why = tv::test::StackScanBlindness()) {
        GTEST_SKIP() << why;
    }
    const auto bytesOf = [](const AesKeySchedule* schedule) {
        return std::vector<uint8_t>(ScheduleBytes(schedule), ScheduleBytes(schedule) + 240);
    };
    const std::vector<tv::test::Secret> secrets = {
        {"VaultKey", std::vector<uint8_t>(key, key + sizeof key)},
        {"encryption schedule", bytesOf(&cipher.Context->EncryptSchedule)},
        {"decryption schedule", bytesOf(&cipher.Context->DecryptSchedule)}};
    std::vector<uint8_t> data(17 * SectorBytes);
    for (auto& b : data) {
        b = uint8_t(random());
    }
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"EncipherSectors", [&] { tv::standin::EncipherSectors(cipher, data.data(), 5, 17); }},
        {"DecipherSectors", [&] { tv::standin::DecipherSectors(cipher, data.data(), 5, 17); }},
        {"OpenDiskCipher",
         [&] {
             tv::standin::DiskCipher keyed{};
             EXPECT_TRUE(tv::standin::OpenDiskCipher(&keyed, key, GetParam()));
             tv::standin::CloseDiskCipher(&keyed);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> found =
            tv::test::Residue(tv::test::StackLeftBy(c.call), secrets);
        EXPECT_TRUE(found.empty()) << found.size() << " copies, the first: " << found[0];
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DiskCipherTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Processor" : "Table"; });

} // namespace
