// The library as an application uses it: loaded at run time, every step of
// a vault's life through the nine exports alone, and unloaded again.
#include "support/loaded_library.h"
#include "support/driver/settled_handles.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/process/wine_hang_guard.h"

#include <gtest/gtest.h>

#include <cstring>

#if !defined(_WIN32)
#include <malloc.h>
#endif

using namespace tv::test;

TEST(VaultLife, ThroughTheExportsOfTheLoadedLibrary) {
    StandinDriver driver;
    TempDir dir;
    const std::u16string vault = dir.widePath("life.tv");
    const std::u16string first = U16("first password"), second = U16("second password");
    const char letter = 'W';

    Library lib;
    ASSERT_TRUE(lib.complete());
    EXPECT_EQ(driver.Counters()->OpenHandles, 0u); // loading opens nothing

    ASSERT_EQ(lib.CreateDisk(W(vault), W(first), 64 * 1024, 0), 0u);
    uint8_t version = 0;
    uint32_t headerSize = 0;
    uint64_t size = 0;
    ASSERT_EQ(lib.IsFileVault(W(vault), &version, &headerSize, &size), 1);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(headerSize, 205u);
    EXPECT_EQ(size, 64u * 1024);
    size = 0;
    EXPECT_EQ(lib.GetVaultDriveSize(W(vault), &size), 1);
    EXPECT_EQ(size, 64u * 1024);

    ASSERT_EQ(lib.MountDisk(W(vault), W(first), letter, 0), 0u);
    EXPECT_NE(lib.IsDriveVault(letter), 0);
    uint8_t mounted = 0;
    char on = 0;
    EXPECT_EQ(lib.GetVaultFileStatus(W(vault), &mounted, &on), 0u);
    EXPECT_NE(mounted, 0);
    EXPECT_EQ(on, letter);
    std::vector<uint8_t> path(vault.size() * 2 + 10, 0xCC);
    uint32_t length = 0;
    ASSERT_EQ(lib.GetVaultFromDriveLetter(letter, path.data(), uint32_t(path.size()), &length), 0u);
    ASSERT_EQ(length, vault.size() * 2); // UTF-16LE, no terminator
    EXPECT_EQ(0, std::memcmp(path.data(), vault.data(), length));

    EXPECT_EQ(lib.ChangeVaultPassword(W(vault), W(first), W(second)), 3u);
    ASSERT_EQ(lib.DismountDisk(letter, 0), 0u);
    EXPECT_EQ(lib.IsDriveVault(letter), 0);
    ASSERT_EQ(lib.ChangeVaultPassword(W(vault), W(first), W(second)), 0u);
    EXPECT_EQ(lib.MountDisk(W(vault), W(first), letter, 0), 7u);
    ASSERT_EQ(lib.MountDisk(W(vault), W(second), letter, 0), 0u);
    ASSERT_EQ(lib.DismountDisk(letter, 0), 0u);

    auto counters = driver.Counters();
    EXPECT_EQ(counters->OpenHandles, 1u); // one handle served every call
    EXPECT_EQ(counters->SuccessfulMounts, 2u);
    EXPECT_EQ(counters->SuccessfulDismounts, 2u);

    lib.Unload();
    EXPECT_EQ(OpenHandlesSettled(driver, 0), 0u);
}

TEST(VaultLife, UnloadWithoutTheDriverOpenClosesNothing) {
    StandinDriver driver;
    TempDir dir;
    {
        Library lib;
        ASSERT_TRUE(lib.complete());
        ASSERT_EQ(lib.CreateDisk(W(dir.widePath("v")), W(U16("quiet password")), 1024, 0), 0u);
        lib.Unload();
    }
    auto counters = driver.Counters();
    EXPECT_EQ(counters->OpenHandles, 0u);
    for (uint32_t f = 0; f < StandinFunctionCount; ++f) {
        EXPECT_EQ(counters->Requests[f], 0u);
    }
}

TEST(VaultLife, RacingFirstCallsLeaveOneOpenHandle) {
    StandinDriver driver;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WineHangGuard guard("a round of racing first calls", 60);
        Library lib;
        ASSERT_TRUE(lib.complete());
        constexpr int Threads = 12;
        RunTogether(Threads, [&] { lib.IsDriveVault('R'); });
        EXPECT_EQ(OpenHandlesSettled(driver, 1), 1u);
        EXPECT_EQ(driver.Counters()->Requests[StandinFunctionIsDriveVault], uint32_t(Threads));
        lib.Unload();
        EXPECT_EQ(OpenHandlesSettled(driver, 0), 0u);
        driver.Reset();
    }
}

#if !defined(_WIN32)
// Each load and unload cycle frees what the library's platform layer made:
// its handle table, its locked-page table and its controls. Heap bytes in
// use may settle over the first cycles; after that they must not grow with
// the number of cycles. (Under LeakSanitizer the unmapped tables would also
// show up as leaks at exit.)
TEST(VaultLife, LoadAndUnloadCyclesLeaveNoMemoryBehind) {
    StandinDriver driver;
    TempDir dir;
    const std::u16string first = U16("cycle password"), second = U16("other password");
    auto cycle = [&](int n) {
        Library lib;
        ASSERT_TRUE(lib.complete());
        const std::u16string vault = dir.widePath("c" + std::to_string(n) + ".tv");
        ASSERT_EQ(lib.CreateDisk(W(vault), W(first), 2048, 0), 0u);
        ASSERT_EQ(lib.MountDisk(W(vault), W(first), 'L', 0), 0u);
        uint8_t mounted = 0;
        ASSERT_EQ(lib.GetVaultFileStatus(W(vault), &mounted, nullptr), 0u);
        uint8_t path[64];
        uint32_t length = 0;
        ASSERT_EQ(lib.GetVaultFromDriveLetter('L', path, 0, &length), 7u);
        ASSERT_EQ(lib.DismountDisk('L', 0), 0u);
        ASSERT_EQ(lib.ChangeVaultPassword(W(vault), W(first), W(second)), 0u);
        std::filesystem::remove(dir.file("c" + std::to_string(n) + ".tv"));
        lib.Unload();
    };
    constexpr int Settle = 4, Cycles = 60;
    for (int n = 0; n < Settle; ++n) {
        cycle(n);
    }
    const size_t before = mallinfo2().uordblks;
    for (int n = Settle; n < Settle + Cycles; ++n) {
        cycle(n);
    }
    const size_t after = mallinfo2().uordblks;
    // A few stray bytes of the C library's own may settle late; a leak of one
    // small block per cycle would exceed this.
    EXPECT_LT(after > before ? after - before : 0, size_t(4096));
}
#endif
