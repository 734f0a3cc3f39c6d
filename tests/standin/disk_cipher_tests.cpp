// The served disk's data path against the library's whitened mode: both
// forms of the disk cipher give the library's bytes, for any run of sectors
// and across the wrap of the counter.
#include "disk_cipher.h"
#include "support/probes/stack_residue.h"

#include "crypto/aes_forms.h"
#include "crypto/whitened.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

// A processor without the AES instructions, so that the library's choice on
// opening leaves the table form active.
CpuidResult NoFeatures(uint32_t) {
    return CpuidResult{};
}

// The served disk in each form, made the active one as the stand-in does at
// start-up, against the library's mode in the table form.
class DiskCipherTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam() && !ProcessorHasAes()) {
            GTEST_SKIP() << "the processor has no AES instructions";
        }
        for (auto& b : key) {
            b = uint8_t(random());
        }
        if (GetParam()) {
            tv::standin::SelectServingAesForm();
        } else {
            CpuidReader.store(NoFeatures);
            AesActiveForm.store(&AesTableForm);
        }
        ASSERT_TRUE(tv::standin::OpenDiskCipher(&cipher, key));
        ASSERT_EQ(&CurrentAesForm(), GetParam() ? &AesProcessorForm : &AesTableForm);
        AesTableSetEncryptKey(key, 32, &reference.EncryptSchedule);
        AesTableSetDecryptKey(key, 32, &reference.DecryptSchedule);
    }
    void TearDown() override {
        if (cipher.Context != nullptr) {
            tv::standin::CloseDiskCipher(&cipher);
        }
        AesActiveForm.store(savedForm);
        CpuidReader.store(savedCpuid);
    }
    // The library's whitened mode over one sector in the table form.
    void TableFormSector(uint8_t* sector, uint64_t counter) {
        const AesForm* serving = AesActiveForm.exchange(&AesTableForm);
        WhitenedEncrypt(sector, VaultSectorSize, counter, &reference);
        AesActiveForm.store(serving);
    }

    const AesForm* const savedForm = AesActiveForm.load();
    const CpuidFunction savedCpuid = CpuidReader.load();
    std::mt19937_64 random{11};
    uint8_t key[32];
    tv::standin::DiskCipher cipher{};
    VaultCipherContext reference{};
};

TEST_P(DiskCipherTest, SectorsAreTheWhitenedModeAtTheirCounters) {
    // Sector 0 starts at 2^64 - 31, so its blocks cross the counter's wrap;
    // runs of every length around the eight blocks processed together.
    const uint64_t sectors[] = {0, 1, 2, 1000, (uint64_t(1) << 59) - 1, (uint64_t(1) << 59)};
    for (const uint64_t first : sectors) {
        for (const size_t count : {size_t(1), size_t(2), size_t(3), size_t(17)}) {
            std::vector<uint8_t> plain(count * VaultSectorSize);
            for (auto& b : plain) {
                b = uint8_t(random());
            }
            std::vector<uint8_t> ours = plain;
            tv::standin::EncipherSectors(cipher, ours.data(), first, count);
            for (size_t k = 0; k < count; ++k) {
                std::vector<uint8_t> sector(plain.begin() + k * VaultSectorSize,
                                            plain.begin() + (k + 1) * VaultSectorSize);
                TableFormSector(sector.data(), 32 * (first + k) - 31);
                ASSERT_TRUE(
                    std::equal(sector.begin(), sector.end(), ours.begin() + k * VaultSectorSize))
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
    std::vector<uint8_t> data(17 * VaultSectorSize);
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
             EXPECT_TRUE(tv::standin::OpenDiskCipher(&keyed, key));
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
