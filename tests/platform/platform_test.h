// Shared pieces of the platform layer's tests.
#pragma once

#include "platform/platform.h"
#include "support/test_support.h"
#if !defined(_WIN32)
#include "platform/posix/test_controls.h"
#endif

#include <gtest/gtest.h>

#include <string>

namespace tv::test {

// Every test starts with the controls disarmed and the logs empty, and ends
// with no handle of its own left open. The tests that also run on Windows,
// against the system's own calls, have no controls there.
class PlatformTest : public ::testing::Test {
  protected:
#if !defined(_WIN32)
    void SetUp() override {
        tv::testcontrols::ResetControls();
        handlesAtStart_ = tv::testcontrols::OpenHandleCount();
    }
    void TearDown() override {
        tv::testcontrols::ResetControls();
        EXPECT_EQ(tv::testcontrols::OpenHandleCount(), handlesAtStart_) << "a handle was left open";
    }
#endif

    HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
        return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), access, share, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    HANDLE Open(std::string_view name, DWORD access, DWORD share, DWORD disposition) {
        return Open(dir_.widePath(name), access, share, disposition);
    }

    TempDir dir_;

#if !defined(_WIN32)
  private:
    size_t handlesAtStart_ = 0;
#endif
};

} // namespace tv::test
