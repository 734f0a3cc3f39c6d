// The choice of AES form, with simulated CPUID answers.
#include "crypto_test_util.h"
#include "support/forms/simulated_cpuid.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using tv::test::SimulatedProcessor;

// CPUID function 1 reports the AES instructions in bit 25 of ECX.
constexpr uint32_t AesBit = 1u << 25;

class AesSelection : public ::testing::Test {
  protected:
    void Simulate(const SimulatedProcessor& processor) { tv::test::Simulate(processor); }
    // The active form is the library's record of `form`, and the entry
    // points build its schedules (the two forms' decryption schedules differ).
    void ExpectForm(const tv::test::AesForm& form) {
        EXPECT_EQ(AesActiveForm.load(), form.processor ? &AesProcessorForm : &AesTableForm);
        if (form.processor && !ProcessorHasAes()) {
            return; // a simulated processor's form cannot run here
        }
        // A fixed 32-byte key, so both ways of building the schedules start from the same input.
        uint8_t key[32];
        for (int i = 0; i < 32; ++i) {
            key[i] = uint8_t(5 * i + 1);
        }
        // Both contexts are zeroed because memcmp covers the whole structure, including bytes the
        // key setups leave alone.
        VaultCipherContext viaEntryPoints{}, direct{};
        AesSetEncryptKey(key, 32, &viaEntryPoints.EncryptSchedule);
        AesSetDecryptKey(key, 32, &viaEntryPoints.DecryptSchedule);
        tv::test::SetKeys(form, key, 32, &direct);
        EXPECT_EQ(std::memcmp(&viaEntryPoints, &direct, sizeof direct), 0) << form.name;
    }
    tv::test::EntryPointGuard guard;
};

TEST_F(AesSelection, OnlyAnIntelProcessorWithTheFeatureBitQualifies) {
    // Each refusal breaks one condition: every feature bit set except AES, a highest function of 0
    // that rules out asking function 1, or a vendor that is not an exact match. "GenuineIntem"
    // differs in the last letter only and "genuineintel" only in case, so a partial or case-blind
    // comparison would be caught.
    const struct {
        SimulatedProcessor processor;
        int32_t expected;
    } cases[] = {
        {{"GenuineIntel", 1, AesBit}, 1},     {{"GenuineIntel", 0x16, 0xFFFFFFFF}, 1},
        {{"GenuineIntel", 0x16, ~AesBit}, 0}, {{"GenuineIntel", 1, 0}, 0},
        {{"GenuineIntel", 0, AesBit}, 0},     {{"AuthenticAMD", 0x10, AesBit}, 0},
        {{"HygonGenuine", 0x10, AesBit}, 0},  {{"GenuineIntem", 0x10, AesBit}, 0},
        {{"genuineintel", 0x10, AesBit}, 0},  {{"\0\0\0\0\0\0\0\0\0\0\0\0", 0x10, AesBit}, 0},
    };
    for (const auto& c : cases) {
        // The explicit length 12 keeps the vendor made of zero bytes in the trace; as a C string
        // it would end at once.
        SCOPED_TRACE(std::string(c.processor.vendor, 12) + " " +
                     std::to_string(c.processor.highestFunction));
        Simulate(c.processor);
        EXPECT_EQ(HasAesInstructions(), c.expected);
    }
}

TEST_F(AesSelection, QualifyingProcessorGetsTheProcessorFormAndKeepsIt) {
    // Starting on the table form means the processor form can only come from the selection. The
    // second call checks that selecting again changes nothing.
    tv::test::PointEntryPointsAt(tv::test::TableForm);
    Simulate({"GenuineIntel", 7, AesBit});
    SelectAesForm();
    ExpectForm(tv::test::ProcessorForm);
    SelectAesForm();
    ExpectForm(tv::test::ProcessorForm);
}

TEST_F(AesSelection, OtherProcessorsKeepTheTableForm) {
    for (const SimulatedProcessor& processor : {SimulatedProcessor{"AuthenticAMD", 7, AesBit},
                                                SimulatedProcessor{"GenuineIntel", 0, AesBit},
                                                SimulatedProcessor{"GenuineIntel", 7, 0}}) {
        // Set anew in each pass, so one processor's outcome cannot carry over to the next.
        tv::test::PointEntryPointsAt(tv::test::TableForm);
        Simulate(processor);
        SelectAesForm();
        ExpectForm(tv::test::TableForm);
    }
}

// The rule of the programs that encipher whole disks: the feature bit
// alone, whoever made the processor.
TEST_F(AesSelection, AnyVendorWithTheFeatureBitGetsTheProcessorFormElsewhere) {
    const struct {
        SimulatedProcessor processor;
        bool processorForm;
    } cases[] = {
        {{"AuthenticAMD", 0x10, AesBit}, true}, {{"HygonGenuine", 0x10, AesBit}, true},
        {{"GenuineIntel", 7, AesBit}, true},    {{"AuthenticAMD", 0x10, ~AesBit}, false},
        {{"AuthenticAMD", 0, AesBit}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.processor.vendor, 12) + " " +
                     std::to_string(c.processor.highestFunction));
        tv::test::PointEntryPointsAt(tv::test::TableForm);
        Simulate(c.processor);
        SelectAesFormAnyVendor();
        ExpectForm(c.processorForm ? tv::test::ProcessorForm : tv::test::TableForm);
        SelectAesFormAnyVendor();
        ExpectForm(c.processorForm ? tv::test::ProcessorForm : tv::test::TableForm);
    }
}

TEST_F(AesSelection, VendorIsCheckedBeforeTheFeatures) {
    Simulate({"AuthenticAMD", 7, AesBit});
    // Reset after Simulate, so the count covers only what HasAesInstructions reads. It must stay 0
    // although the feature bit is set, since the vendor alone decides.
    tv::test::SimulatedLeafOneReads = 0;
    EXPECT_EQ(HasAesInstructions(), 0);
    EXPECT_EQ(tv::test::SimulatedLeafOneReads, 0);
}

TEST_F(AesSelection, RealProcessorFollowsTheSameRule) {
    tv::test::PointEntryPointsAt(tv::test::TableForm);
    const CpuidResult vendor = ReadCpuid(0);
    char name[13] = {};
    // CPUID function 0 spreads the vendor over EBX, EDX, ECX in that order, not in register-name
    // order. The thirteenth byte of name stays zero and ends the string.
    std::memcpy(name, &vendor.ebx, 4);
    std::memcpy(name + 4, &vendor.edx, 4);
    std::memcpy(name + 8, &vendor.ecx, 4);
    // The order of the conditions matters: function 1 is read only once EAX has shown that the
    // processor offers a function above 0.
    const bool expected = std::string(name) == "GenuineIntel" && vendor.eax != 0 &&
                          ((ReadCpuid(1).ecx >> 25) & 1) != 0;
    EXPECT_EQ(HasAesInstructions(), expected ? 1 : 0) << name;
    SelectAesForm();
    ExpectForm(expected ? tv::test::ProcessorForm : tv::test::TableForm);
}

} // namespace
