// Creation dispositions, UTF-16 names, file pointer and size, access checks.
#include "platform_test.h"

#include <sys/stat.h>

#include <filesystem>
#include <ostream>

namespace tv::test {
namespace {

// Pins down how files are opened, positioned, resized, flushed and closed through the Windows
// calls, including the last error each outcome leaves. A table of dispositions drives one
// parameterized test; the remaining tests build their own files in the fixture's temporary
// directory. Errors are read straight after the call under test, because a later call may
// overwrite them. Handles are closed before a test ends, since the fixture's TearDown counts those
// still open.
struct DispositionCase {
    DWORD disposition;
    bool exists;         // the file is there before the call
    // Not zero for every success: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still
    // report ERROR_ALREADY_EXISTS.
    DWORD error;         // last error after the call
    bool opens;          //
    // Looked at only when exists is true; the rows without a file just hold false.
    bool keepsContent;   // an existing file's bytes survive
    bool fileAfterwards; // the file exists after the call
};

// Each disposition appears twice, without and with the file. CREATE_ALWAYS and OPEN_ALWAYS on an
// existing file differ only in keepsContent.
constexpr DispositionCase kDispositionCases[] = {
    {CREATE_NEW, false, ERROR_SUCCESS, true, false, true},
    {CREATE_NEW, true, ERROR_FILE_EXISTS, false, true, true},
    {CREATE_ALWAYS, false, ERROR_SUCCESS, true, false, true},
    {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, true, false, true},
    {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, false, false, false},
    {OPEN_EXISTING, true, ERROR_SUCCESS, true, true, true},
    {OPEN_ALWAYS, false, ERROR_SUCCESS, true, false, true},
    {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, true, true, true},
    {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, false, false, false},
    {TRUNCATE_EXISTING, true, ERROR_SUCCESS, true, false, true},
};

// GoogleTest finds this by argument-dependent lookup and prints a failing row in words instead of
// raw bytes.
void PrintTo(const DispositionCase& c, std::ostream* out) {
    *out << "disposition " << c.disposition << (c.exists ? " on an existing file" : " on no file");
}

class Dispositions : public PlatformTest, public ::testing::WithParamInterface<DispositionCase> {};

TEST_P(Dispositions, CreateOpenOrTruncateAsWindowsDefines) {
    const DispositionCase& c = GetParam();
    const std::vector<uint8_t> content{7, 8, 9};
    if (c.exists) {
        WriteFileBytes(dir_.file("f"), content);
    }
    // A marker value: rows that expect ERROR_SUCCESS pass only if a successful open stores it
    // rather than leaving the old error in place.
    SetLastError(12345);
    HANDLE h = Open("f", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    // Comes after the error check because in refused rows h is INVALID_HANDLE_VALUE, and closing
    // that sets ERROR_INVALID_HANDLE.
    CloseHandle(h);
    EXPECT_EQ(std::filesystem::exists(dir_.file("f")), c.fileAfterwards);
    if (c.exists) {
        EXPECT_EQ(ReadFileBytes(dir_.file("f")), c.keepsContent ? content : std::vector<uint8_t>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Dispositions, ::testing::ValuesIn(kDispositionCases));

// A missing parent directory gives ERROR_PATH_NOT_FOUND, not the ERROR_FILE_NOT_FOUND of a missing
// last name. TRUNCATE_EXISTING without GENERIC_WRITE is refused for its arguments, before the
// absence of "f" can matter. Dispositions run from 1 to 5, so 0 and 6 lie just outside on either
// side.
TEST_F(PlatformTest, OpenFailuresCarryWindowsErrors) {
    std::filesystem::create_directory(dir_.file("folder"));
    struct {
        std::u16string path;
        DWORD access, disposition, error;
    } cases[] = {
        {dir_.widePath("missing/f"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {dir_.widePath("missing/f"), GENERIC_WRITE, CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {dir_.widePath("folder"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {dir_.widePath("f"), GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
        {dir_.widePath("f"), GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
        {dir_.widePath("f"), GENERIC_READ, 6, ERROR_INVALID_PARAMETER},
        {u"", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Open(c.path, c.access, 0, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(PlatformTest, NamesAreUtf16ConvertedToUtf8) {
    // é (2 bytes in UTF-8), Ω, 中 (3 bytes), 😀 as a surrogate pair (4 bytes)
    const std::u16string name = u"v\u00e9\u03a9\u4e2d\U0001F600.tv";
    // The expected bytes are spelled out so that the check does not depend on the conversion being
    // tested.
    const char* utf8 = "v\xc3\xa9\xce\xa9\xe4\xb8\xad\xf0\x9f\x98\x80.tv";
    HANDLE h = Open(TempDir::WidePath(dir_.path()) + u"/" + name, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(dir_.path().string() + "/" + utf8));
}

TEST_F(PlatformTest, UnpairedSurrogateIsAnInvalidName) {
    const std::u16string base = TempDir::WidePath(dir_.path()) + u"/";
    // The cases are a high surrogate before an ordinary character, a lone low one, a high one at
    // the end, and a pair in the wrong order. The "b" stands in a literal of its own because it is
    // a hex digit and would otherwise extend the \x escape.
    for (const std::u16string& name : {std::u16string(u"a\xD800"
                                                      u"b"),
                                       std::u16string(u"a\xDC00"), std::u16string(u"a\xD83D"),
                                       std::u16string(u"\xDE00\xD83D")}) {
        EXPECT_EQ(Open(base + name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    // CREATE_ALWAYS would have left a file behind had any of the names been converted and opened.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(PlatformTest, ReadAndWriteFollowTheFilePointer) {
    HANDLE h = Open("f", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data, 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);
    // Three bytes before the end of 10 is 7, so the read of 10 below gets just the bytes 7, 8 and
    // 9.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    uint8_t buffer[10] = {};
    ASSERT_TRUE(ReadFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(buffer[0], 7);
    // At the end: success with nothing read.
    n = 99;
    EXPECT_TRUE(ReadFile(h, buffer, 10, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // A negative position fails and leaves the pointer where it was.
    EXPECT_EQ(SetFilePointer(h, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER back{};
    back.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(h, back, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    LARGE_INTEGER here{};
    LARGE_INTEGER zero{};
    // A move by zero reports the position: still 10, so neither refused seek moved it.
    ASSERT_TRUE(SetFilePointerEx(h, zero, &here, FILE_CURRENT));
    EXPECT_EQ(here.QuadPart, 10);

    // Each handle has a pointer of its own.
    HANDLE other = Open("f", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ReadFile(other, buffer, 2, &n, nullptr));
    EXPECT_EQ(n, 2u);
    // The new handle read from offset 0, although h stands at 10.
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 10u);
    CloseHandle(other);
    CloseHandle(h);
}

TEST_F(PlatformTest, PositionsBeyondFourGibibytes) {
    HANDLE h = Open("big", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const int64_t end = (int64_t(5) << 30) + 3; // 5 GiB + 3
    LARGE_INTEGER target{};
    target.QuadPart = end;
    LARGE_INTEGER now{};
    ASSERT_TRUE(SetFilePointerEx(h, target, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, end);
    ASSERT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, end);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("big").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. Growing the file by 5 GiB must take less than 1 MiB on
    // disk.
    EXPECT_LT(int64_t(st.st_blocks) * 512, int64_t(1) << 20) << "grown sparsely";

    // SetFilePointer with a high part: low part returned, high part written back.
    LONG high = 1;
    // The high part counts units of 4 GiB, so this is offset 4 GiB + 5, where the two marker bytes
    // go.
    EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
    EXPECT_EQ(high, 1);
    const uint8_t mark[2] = {0xAB, 0xCD};
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, mark, 2, &n, nullptr));
    high = -1;
    // The distance is -(5 GiB + 3 - (4 GiB + 5)) = -1073741822. It is negative, so the high part
    // has to be -1 to extend the sign to 64 bits. The result is 4 GiB + 5 again, returned as low
    // part 5 and high part 1.
    EXPECT_EQ(SetFilePointer(h, -int32_t(end - ((int64_t(1) << 32) + 5)), &high, FILE_END), 5u);
    EXPECT_EQ(high, 1);
    uint8_t back[2] = {};
    ASSERT_TRUE(ReadFile(h, back, 2, &n, nullptr));
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xCD);

    // Without a high part the new position has to fit 32 bits.
    ASSERT_TRUE(SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 0u) << "pointer not moved";
    // A low part of all ones is a valid position, told apart by the last error.
    high = 0;
    SetLastError(12345);
    // With a high part given, the low part is taken as unsigned: the target is 4294967295, not one
    // byte before the start. The return value equals the failure value, so ERROR_SUCCESS must
    // replace the marker.
    EXPECT_EQ(SetFilePointer(h, LONG(-1), &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(high, 0);

    // SetEndOfFile cuts at the pointer as well.
    target.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(h, target, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 100);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
}

// FlushFileBuffers answers with the file system's own flush: on a FIFO,
// which has nothing to flush to, fsync fails and so must the call. A flush
// that never reached fsync would report success here.
TEST_F(PlatformTest, FlushFailsWhereTheFileCannotBeSynced) {
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    // Write access is needed for the flush to get as far as the file; a handle without it is
    // refused with ERROR_ACCESS_DENIED.
    HANDLE fifo = Open("fifo", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FlushFileBuffers(fifo));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER); // fsync's EINVAL
    EXPECT_TRUE(CloseHandle(fifo));
}

// Creation tells a file from a device by the handle's type: only an ordinary
// file is a disk file.
TEST_F(PlatformTest, FileTypeTellsFilesFromDevices) {
    WriteFileBytes(dir_.file("f"), {1});
    ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    struct {
        std::u16string path;
        DWORD type;
    } cases[] = {
        {dir_.widePath("f"), FILE_TYPE_DISK},
        {u"/dev/null", FILE_TYPE_CHAR},
        {dir_.widePath("fifo"), FILE_TYPE_PIPE},
    };
    for (const auto& c : cases) {
        // The FIFO has no writer. A plain blocking open for reading would wait for one, so this
        // also needs the open to return without it.
        HANDLE h = Open(c.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetFileType(h), c.type);
        CloseHandle(h);
    }
    // FILE_TYPE_UNKNOWN alone does not say why; the last error marks the value as no handle at
    // all.
    EXPECT_EQ(GetFileType(reinterpret_cast<HANDLE>(uintptr_t(0x4444))), DWORD(FILE_TYPE_UNKNOWN));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformTest, CallsNeedTheAccessTheyUse) {
    WriteFileBytes(dir_.file("f"), {1, 2, 3});
    // Both handles must share reading and writing, or the second open would be a sharing
    // violation.
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE reader = Open("f", GENERIC_READ, shareAll, OPEN_EXISTING);
    HANDLE writer = Open("f", GENERIC_WRITE, shareAll, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    uint8_t byte = 0;
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(reader, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FlushFileBuffers(reader));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ReadFile(writer, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Still the first byte: the refused calls neither moved the reader's pointer nor cut the file
    // at offset 0.
    EXPECT_TRUE(ReadFile(reader, &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, 1);
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(writer));

    // A closed handle is no handle.
    EXPECT_FALSE(CloseHandle(reader));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(ReadFile(reader, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
} // namespace tv::test
