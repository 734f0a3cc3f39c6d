// The header operations under the platform layer's test controls: a missing
// cipher context, and a performance counter that never moves.
#include "support/test_support.h"

#include "platform/posix/test_controls.h"
#include "vault/key_wrap.h"

#include <gtest/gtest.h>

using namespace tv::test;
using tv::testcontrols::Op;

namespace {

const std::u16string Good = U16("fault password");

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        tv::testcontrols::ResetControls();
        // Taken after the reset, so that controls left by an earlier test cannot affect the count
        // TearDown compares with.
        liveBefore_ = tv::testcontrols::LiveHeapBlocks();
    }
    void TearDown() override {
        tv::testcontrols::ResetControls();
        EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), liveBefore_) << "a heap block was left live";
    }
    TempDir dir_;
    size_t liveBefore_ = 0;
};

} // namespace

TEST_F(Faults, UnlockAndRewrapReportMissingContexts) {
    std::vector<uint8_t> header(205, 0);
    // Makes the next heap allocation fail. It is armed again before the second call, so that each
    // function meets the failure itself: unlocking reports it as 3, re-wrapping as 5.
    tv::testcontrols::FailNth(Op::HeapAlloc, 1);
    EXPECT_EQ(UnlockVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(Good.c_str())), 3u);
    tv::testcontrols::FailNth(Op::HeapAlloc, 1);
    EXPECT_EQ(RewrapVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(Good.c_str())), 5u);
    // Both calls must give up before they touch the header, so it is still all zeros.
    EXPECT_EQ(header, std::vector<uint8_t>(205, 0));
}

TEST_F(Faults, KeysDifferEvenWithAConstantCounter) {
    // The performance counter alone would make every vault's key the same.
    tv::testcontrols::FixPerformanceCounter(true, 0x1234);
    std::vector<uint8_t> a(205, 0), b(205, 0);
    for (auto* h : {&a, &b}) {
        PutLe32(h->data() + field::Magic, MagicValue);
        (*h)[field::Version] = VersionValue;
        PutLe32(h->data() + field::HeaderSize, HeaderLength);
        ASSERT_EQ(BuildVaultHeader(h->data(), reinterpret_cast<const WCHAR*>(Good.c_str()), 4096,
                                   nullptr),
                  0u);
        // Unlocking deciphers the key block in place, so the comparison below sees the plain vault
        // keys. Left enciphered, two equal keys could still look different because the salts
        // differ.
        ASSERT_EQ(UnlockVaultHeader(h->data(), reinterpret_cast<const WCHAR*>(Good.c_str())), 0u);
    }
    // The counter runs again before the checks; should an ASSERT above leave early, TearDown's
    // reset releases it.
    tv::testcontrols::FixPerformanceCounter(false, 0);
    EXPECT_FALSE(std::equal(a.begin() + field::VaultKey, a.end(), b.begin() + field::VaultKey));
    // The salt runs from field::Salt up to field::CheckValue, which ends the range.
    EXPECT_FALSE(std::equal(a.begin() + field::Salt, a.begin() + field::CheckValue,
                            b.begin() + field::Salt));
}
