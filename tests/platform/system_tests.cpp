// Identifiers, randomness, the performance counter, notifications and the
// shared object's load entry.
#include "platform_test.h"

#include <dlfcn.h>

#include <set>

namespace tv::test {
namespace {

// Pins the results of the Windows-named platform functions by calling them directly with small
// buffers and known values. The GUID tests share StringFromGUID2, and the later ones read state
// back through tv::testcontrols, which fixes the performance counter and hands over the log of
// notifications. The test that fixes the counter releases it again before it ends and checks that
// the reading has moved off the fixed value.
TEST_F(PlatformTest, StringFromGuid2Format) {
    const GUID guid{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
    WCHAR text[40];
    std::fill(std::begin(text), std::end(text), u'#');
    // Two braces, 32 hex digits and four hyphens make 38 characters, so 39 is the smallest count
    // that also holds the terminator, and the return value counts it too. With 38 nothing may be
    // written.
    EXPECT_EQ(StringFromGUID2(guid, text, 38), 0) << "no room for the terminator";
    EXPECT_EQ(text[0], u'#');
    ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    EXPECT_EQ(text[39], u'#');
}

TEST_F(PlatformTest, CoCreateGuidMakesDistinctVersion4Guids) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID guid;
        ASSERT_EQ(CoCreateGuid(&guid), S_OK);
        // The version is the top four bits of Data3 and the variant the top two bits of Data4[0];
        // plain random bits there would almost surely fail within the 64 rounds.
        EXPECT_EQ(guid.Data3 >> 12, 4) << "version 4";
        EXPECT_EQ(guid.Data4[0] >> 6, 2) << "RFC 4122 variant";
        WCHAR text[39];
        ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
        seen.insert(text);
        // Index 15 is the first digit of the third group: a brace, eight digits, a hyphen, four
        // digits and a hyphen take 0 to 14.
        EXPECT_EQ(text[15], u'4');
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST_F(PlatformTest, BCryptGenRandomSystemGeneratorOnly) {
    std::vector<uint8_t> a(64), b(64);
    ASSERT_EQ(BCryptGenRandom(nullptr, a.data(), 64, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_SUCCESS);
    ASSERT_EQ(BCryptGenRandom(nullptr, b.data(), 64, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
              STATUS_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::vector<uint8_t>(64, 0));
    EXPECT_FALSE(BCRYPT_SUCCESS(BCryptGenRandom(nullptr, a.data(), 64, 0)));
    int fakeAlgorithm = 0;
    EXPECT_FALSE(BCRYPT_SUCCESS(
        BCryptGenRandom(&fakeAlgorithm, a.data(), 64, BCRYPT_USE_SYSTEM_PREFERRED_RNG)));
}

TEST_F(PlatformTest, PerformanceCounterRunsOrStaysFixed) {
    LARGE_INTEGER first{}, second{};
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_GE(second.QuadPart, first.QuadPart);
    tv::testcontrols::FixPerformanceCounter(true, 0x1122334455667788);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    ASSERT_TRUE(QueryPerformanceCounter(&second));
    EXPECT_EQ(first.QuadPart, 0x1122334455667788);
    EXPECT_EQ(second.QuadPart, 0x1122334455667788);
    tv::testcontrols::FixPerformanceCounter(false, 0);
    ASSERT_TRUE(QueryPerformanceCounter(&first));
    EXPECT_NE(first.QuadPart, 0x1122334455667788);
}

TEST_F(PlatformTest, NotificationsAreLoggedInOrder) {
    const char16_t root[] = u"K:\\";
    SHChangeNotify(SHCNE_DRIVEADD, SHCNF_PATHW, root, nullptr);
    // Bit 0 of the mask is A, so bit 10 names K, the drive of the shell notification above.
    DEV_BROADCAST_VOLUME volume{sizeof(DEV_BROADCAST_VOLUME), DBT_DEVTYP_VOLUME, 0, 1u << 10, 0};
    // Starts at 77 so that the 0 expected below proves that the call wrote the result.
    DWORD_PTR result = 77;
    EXPECT_NE(SendMessageTimeoutW(HWND_BROADCAST, WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                  reinterpret_cast<LPARAM>(&volume), SMTO_NORMAL, 1000, &result),
              0);
    EXPECT_EQ(result, 0u);

    auto log = tv::testcontrols::Notifications();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, tv::testcontrols::Notification::ShellChange);
    EXPECT_EQ(log[0].event, SHCNE_DRIVEADD);
    EXPECT_EQ(log[0].flags, SHCNF_PATHW);
    EXPECT_EQ(log[0].path, u"K:\\");
    EXPECT_EQ(log[1].kind, tv::testcontrols::Notification::Broadcast);
    EXPECT_EQ(log[1].window, HWND_BROADCAST);
    EXPECT_EQ(log[1].message, WM_DEVICECHANGE);
    EXPECT_EQ(log[1].wParam, DBT_DEVICEARRIVAL);
    EXPECT_EQ(log[1].volume.dbcv_size, sizeof(DEV_BROADCAST_VOLUME));
    EXPECT_EQ(log[1].volume.dbcv_devicetype, DBT_DEVTYP_VOLUME);
    EXPECT_EQ(log[1].volume.dbcv_unitmask, 1u << 10);
    EXPECT_EQ(log[1].smtoFlags, SMTO_NORMAL);
    EXPECT_EQ(log[1].timeout, 1000u);
}

TEST_F(PlatformTest, SharedObjectLoadsUnloadsAndHidesTheControls) {
    void* library = dlopen(TV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "IsFileVault"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN6tvtest13ResetControlsEv"), nullptr);
    // With a handle, dlsym searches the library and its dependencies, so null means that none of
    // them exports this name.
    EXPECT_EQ(dlsym(library, "CreateFileW"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
}

} // namespace
} // namespace tv::test
