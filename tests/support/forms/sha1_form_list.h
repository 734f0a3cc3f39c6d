// The two forms of the SHA-1 compression, for tests and benchmarks that run
// over both: a fixture makes the form under test the active one.
#pragma once

#include "crypto/cpuid.h"
#include "crypto/sha1_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tv::test {

// Whether this processor can run the processor form (the selection rule is
// tested separately, with simulated answers).
inline bool ProcessorHasShaInstructions() {
    return HasShaInstructions() == 1;
}

// Makes one form the active one for as long as it lives.
class ActiveSha1Form {
  public:
    explicit ActiveSha1Form(const Sha1Form* form) : saved_(Sha1ActiveForm.load()) {
        Sha1ActiveForm.store(form);
    }
    ~ActiveSha1Form() { Sha1ActiveForm.store(saved_); }
    ActiveSha1Form(const ActiveSha1Form&) = delete;
    ActiveSha1Form& operator=(const ActiveSha1Form&) = delete;

  private:
    const Sha1Form* saved_;
};

// Tests parameterised by the form: every test runs once with each.
class Sha1FormTest : public ::testing::TestWithParam<const Sha1Form*> {
  protected:
    void SetUp() override {
        if (GetParam() == &Sha1ProcessorForm && !ProcessorHasShaInstructions()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
        active_.emplace(GetParam());
    }
    void TearDown() override { active_.reset(); }

  private:
    std::optional<ActiveSha1Form> active_;
};

inline std::string Sha1FormName(const ::testing::TestParamInfo<const Sha1Form*>& info) {
    return info.param == &Sha1PlainForm ? "Plain" : "Processor";
}

} // namespace tv::test

// Runs the tests of fixture `suite` (derived from tv::test::Sha1FormTest) with both forms.
#define TVC_INSTANTIATE_SHA1_FORMS(suite)                                                          \
    INSTANTIATE_TEST_SUITE_P(BothSha1Forms, suite,                                                 \
                             ::testing::Values(&Sha1PlainForm, &Sha1ProcessorForm),                \
                             tv::test::Sha1FormName)
