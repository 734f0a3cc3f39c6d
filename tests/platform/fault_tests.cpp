// Armed faults: the nth call of an op fails (and does nothing else), or a
// read or write transfers less.
#include "platform_test.h"

#include <functional>

namespace tv::test {
namespace {

using tv::testcontrols::Op;

// Checks that an armed fault fails one call, leaves the file's bytes and pointer as they were, and
// lets the next call work again. A table pairs an op with a small call, and one loop takes its
// rows through succeed, arm, fail, succeed on a file shared by all rows. Calls are counted per op,
// the tests' own seeks included, so where a test resets or arms the controls matters.
class Faults : public PlatformTest {
  protected:
    void SetUp() override {
        PlatformTest::SetUp();
        WriteFileBytes(dir_.file("f"), {1, 2, 3, 4, 5, 6, 7, 8});
        file_ = Open("f", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
        ASSERT_NE(file_, INVALID_HANDLE_VALUE);
        SetFilePointer(file_, 2, nullptr, FILE_BEGIN);
        // The seek above counted as a SetFilePointer call. Resetting here starts the tests from
        // zero, which the shared-count test needs to arrive at 2.
        tv::testcontrols::ResetControls();
    }
    void TearDown() override {
        // Comes before the base TearDown, which compares the open handles with the number taken in
        // its SetUp.
        CloseHandle(file_);
        PlatformTest::TearDown();
    }
    // What a failed call must leave alone: the bytes and the file pointer.
    std::pair<std::vector<uint8_t>, int64_t> State() {
        LARGE_INTEGER at{};
        // A move by zero from the current position reads the pointer without changing it, but
        // still counts as a SetFilePointer call.
        SetFilePointerEx(file_, LARGE_INTEGER{}, &at, FILE_CURRENT);
        return {ReadFileBytes(dir_.file("f")), at.QuadPart};
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
};

struct FaultCase {
    const char* name;
    Op op;
    std::function<bool(HANDLE file, const std::u16string& path)> call; // true on success
    DWORD error; // last error of the failed call; 0: the op reports by result alone
};

const FaultCase kFaultCases[] = {
    {"HeapAlloc", Op::HeapAlloc,
     [](HANDLE, const std::u16string&) {
         void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 16);
         HeapFree(GetProcessHeap(), 0, block);
         return block != nullptr;
     },
     0},
    {"CreateFileW", Op::CreateFileW,
     [](HANDLE, const std::u16string& path) {
         // With no access requested the open takes no part in sharing, so it succeeds beside
         // file_, which shares nothing.
         HANDLE h = CreateFileW(path.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) {
             return false;
         }
         CloseHandle(h);
         return true;
     },
     ERROR_ACCESS_DENIED},
    {"ReadFile", Op::ReadFile,
     [](HANDLE f, const std::u16string&) {
         uint8_t b[2];
         DWORD n = 0;
         return ReadFile(f, b, 2, &n, nullptr) != 0;
     },
     ERROR_READ_FAULT},
    {"WriteFile", Op::WriteFile,
     [](HANDLE f, const std::u16string&) {
         const uint8_t b[2] = {0xEE, 0xEE};
         DWORD n = 0;
         return WriteFile(f, b, 2, &n, nullptr) != 0;
     },
     ERROR_WRITE_FAULT},
    {"SetFilePointer", Op::SetFilePointer,
     [](HANDLE f, const std::u16string&) {
         return SetFilePointer(f, 1, nullptr, FILE_CURRENT) != INVALID_SET_FILE_POINTER;
     },
     ERROR_SEEK},
    {"SetFilePointerEx", Op::SetFilePointer,
     [](HANDLE f, const std::u16string&) {
         LARGE_INTEGER one{};
         one.QuadPart = 1;
         return SetFilePointerEx(f, one, nullptr, FILE_CURRENT) != 0;
     },
     ERROR_SEEK},
    {"SetEndOfFile", Op::SetEndOfFile,
     [](HANDLE f, const std::u16string&) { return SetEndOfFile(f) != 0; }, ERROR_WRITE_FAULT},
    {"FlushFileBuffers", Op::FlushFileBuffers,
     [](HANDLE f, const std::u16string&) { return FlushFileBuffers(f) != 0; }, ERROR_WRITE_FAULT},
    {"CoCreateGuid", Op::CoCreateGuid,
     [](HANDLE, const std::u16string&) {
         GUID g;
         return CoCreateGuid(&g) == S_OK;
     },
     0},
    {"StringFromGUID2", Op::StringFromGUID2,
     [](HANDLE, const std::u16string&) {
         GUID g{};
         WCHAR text[39];
         // 39 is 32 hex digits, 4 hyphens and 2 braces plus the terminating null.
         return StringFromGUID2(g, text, 39) == 39;
     },
     0},
    {"BCryptGenRandom", Op::BCryptGenRandom,
     [](HANDLE, const std::u16string&) {
         uint8_t b[8];
         return BCryptGenRandom(nullptr, b, 8, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == STATUS_SUCCESS;
     },
     0},
};

TEST_F(Faults, NthCallFailsAndChangesNothing) {
    const std::u16string path = dir_.widePath("f");
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        tv::testcontrols::ResetControls();
        EXPECT_TRUE(c.call(file_, path));
        auto before = State();
        tv::testcontrols::FailNth(c.op, 1); // armed after State(), which seeks
        // A marker value: the error compared below must have been set by the failing call itself.
        SetLastError(12345);
        EXPECT_FALSE(c.call(file_, path));
        if (c.error != 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_EQ(State(), before);
        EXPECT_TRUE(c.call(file_, path)) << "a fault fires once";
        // Arming does not restart the count, and the failed call is counted. SetFilePointer sees 1
        // call, 1 from State(), 1 failed, 1 from State() and 1 more, 5 in all; the other ops see
        // just the three calls.
        EXPECT_EQ(tv::testcontrols::CallCount(c.op), c.op == Op::SetFilePointer ? 5u : 3u)
            << "State() seeks twice";
    }
}

TEST_F(Faults, SetFilePointerAndSetFilePointerExShareOneCount) {
    // The second call is the Ex form, so it fails only if both functions feed one counter.
    tv::testcontrols::FailNth(Op::SetFilePointer, 2);
    EXPECT_NE(SetFilePointer(file_, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetFilePointerEx(file_, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
    EXPECT_EQ(tv::testcontrols::CallCount(Op::SetFilePointer), 2u);
}

TEST_F(Faults, ShortenedTransfersReportWhatTheyMoved) {
    // The pointer starts at 2; the full read takes it to 4 and the shortened one to 5. A shortened
    // call still returns success, so n is the only sign of it.
    tv::testcontrols::ShortenNth(Op::ReadFile, 2, 1);
    uint8_t b[4] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(file_, b, 2, &n, nullptr)); // bytes 3, 4
    EXPECT_EQ(n, 2u);
    ASSERT_TRUE(ReadFile(file_, b, 4, &n, nullptr));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(SetFilePointer(file_, 0, nullptr, FILE_CURRENT), 5u);

    // The write starts at offset 5, so the 3 bytes that get through replace 6, 7 and 8 and the
    // file stays 8 bytes long.
    tv::testcontrols::ShortenNth(Op::WriteFile, 1, 3);
    const uint8_t w[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(WriteFile(file_, w, 4, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(ReadFileBytes(dir_.file("f")),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xA0, 0xA1, 0xA2}));
    ASSERT_TRUE(WriteFile(file_, w, 4, &n, nullptr));
    EXPECT_EQ(n, 4u) << "a shortening fires once";
}

} // namespace
} // namespace tv::test
