// Sixteen threads for a bounded time against the stand-in, each taking its
// own vault through creation, recognition, mounting, the queries,
// dismounting and password changes with exact statuses, and between those
// steps working on one vault they all share, where a status need only be
// one that the races allow. Afterwards no letter is mounted, every vault
// opens with its password and each file is byte for byte as expected.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/decode/vault_file.h"

#include "api/driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

using namespace tv::test;

namespace {

constexpr int Threads = 16;
// Long enough for every thread to go round many times, short enough for a
// sanitizer build on a small machine.
constexpr auto RunFor = std::chrono::seconds(3);
constexpr char SharedLetter = 'Z';
constexpr uint64_t SharedSize = 4096, OwnSize = 1024;

const std::u16string SharedPasswords[2] = {U16("shared password one"), U16("shared password two")};

class Concurrency : public ::testing::Test {
  protected:
    void SetUp() override { CloseDriverDevice(); }
    void TearDown() override { CloseDriverDevice(); }

    StandinDriver driver_;
    TempDir dir_;
};

// What the shared vault's steps may answer while other threads race on it.
struct SharedWork {
    const std::u16string path;
    std::atomic<int> current{0};      // the password last seen to work (a hint)
    std::atomic<uint32_t> changes{0}; // successful changes: each one flips the password
    std::atomic<uint64_t> steps{0};

    void Step(unsigned which) {
        const int guess = current.load();
        const std::u16string& password = SharedPasswords[guess];
        switch (which % 9) {
        case 0: {
            const uint32_t s = MountDisk(W(path), W(password), SharedLetter, 0);
            // 1: the driver refused (the letter or the vault is taken, or the
            // password changed after the library checked it); 4: a change
            // holds the file; 7: the hint was stale.
            EXPECT_TRUE(s == 0 || s == 1 || s == 4 || s == 7) << "shared mount: " << s;
            break;
        }
        case 1: {
            const uint32_t s = DismountDisk(SharedLetter, 0);
            EXPECT_TRUE(s == 0 || s == 5) << "shared dismount: " << s;
            break;
        }
        case 2: {
            const uint32_t s =
                ChangeVaultPassword(W(path), W(password), W(SharedPasswords[1 - guess]));
            // 3: mounted; 4: another change or a mount holds the file; 8: stale hint.
            EXPECT_TRUE(s == 0 || s == 3 || s == 4 || s == 8) << "shared change: " << s;
            if (s == 0) {
                changes.fetch_add(1);
                current.store(1 - guess);
            }
            break;
        }
        case 3: {
            uint64_t size = 0;
            EXPECT_EQ(IsFileVault(W(path), nullptr, nullptr, &size), 1);
            EXPECT_EQ(size, SharedSize);
            break;
        }
        case 4: {
            uint64_t size = 0;
            EXPECT_EQ(GetVaultDriveSize(W(path), &size), 1);
            break;
        }
        case 5: {
            uint8_t mounted = 0xEE;
            char letter = 0;
            EXPECT_EQ(GetVaultFileStatus(W(path), &mounted, &letter), TV_STATUS_OK);
            EXPECT_TRUE((mounted != 0 && letter == SharedLetter) ||
                        (mounted == 0 && letter == char(255)));
            break;
        }
        case 6: {
            std::vector<uint8_t> buffer(path.size() * 2 + 8);
            uint32_t length = 0xEEEEEEEE;
            const uint32_t s = GetVaultFromDriveLetter(SharedLetter, buffer.data(),
                                                       uint32_t(buffer.size()), &length);
            // 0 with the path, or with nothing when the dismount came between
            // the library's two requests; 3: nothing mounted.
            EXPECT_TRUE(s == 0 || s == 3) << "shared path query: " << s;
            if (s == 0 && length != 0) {
                EXPECT_EQ(length, path.size() * 2);
                EXPECT_EQ(0, std::memcmp(buffer.data(), path.data(), length));
            }
            break;
        }
        case 7:
            IsDriveVault(SharedLetter); // either answer is right at some moment
            break;
        case 8:
            EXPECT_EQ(CreateDisk(W(path), W(password), SharedSize, 0),
                      TV_CREATE_CANNOT_CREATE_OR_WRITE); // never over a file
            break;
        }
        steps.fetch_add(1);
    }
};

} // namespace

TEST_F(Concurrency, SixteenThreadsOnOwnVaultsAndOneSharedVault) {
    SharedWork shared{dir_.widePath("shared.tv")};
    ASSERT_EQ(CreateDisk(W(shared.path), W(SharedPasswords[0]), SharedSize, 0), TV_CREATE_OK);
    const std::vector<uint8_t> sharedOriginal = ReadFileBytes(dir_.file("shared.tv"));

    struct Own {
        std::u16string path;
        std::vector<uint8_t> expected; // the file as the last round left it
        uint64_t rounds = 0;
    };
    Own own[Threads];
    std::atomic<int> nextIndex{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + RunFor;
    // The device is open before the threads start: racing first opens are
    // the life test's, which guards them against Wine's hang there.
    ASSERT_EQ(IsDriveVault(SharedLetter), 0);

    RunTogether(Threads, [&] {
        const int t = nextIndex.fetch_add(1);
        const char letter = char('A' + t);
        const std::u16string before = U16("own password " + std::to_string(t));
        const std::u16string after = U16("own password " + std::to_string(t) + " changed");
        const std::string name = "own" + std::to_string(t) + ".tv";
        Own& mine = own[t];
        mine.path = dir_.widePath(name);
        const char16_t* path = mine.path.c_str();
        unsigned step = unsigned(t);
        // Stops the thread at its first wrong status.
        auto expect = [&](bool ok, const char* what, uint32_t status) {
            if (!ok) {
                failed.store(true);
                ADD_FAILURE() << "thread " << t << ": " << what << " gave " << status;
            }
            return ok;
        };
        // Every thread finishes at least one round, however late it gets to run.
        do {
            std::filesystem::remove(dir_.file(name));
            uint32_t s = CreateDisk(W(mine.path), W(before), OwnSize, 0);
            if (!expect(s == 0, "creation", s)) {
                break;
            }
            const std::vector<uint8_t> created = ReadFileBytes(dir_.file(name));
            shared.Step(step++);
            uint64_t size = 0;
            s = IsFileVault(W(mine.path), nullptr, nullptr, &size);
            if (!expect(s == 1 && size == OwnSize, "recognition", s) ||
                !expect(GetVaultDriveSize(W(mine.path), &size) == 1, "drive size", 0)) {
                break;
            }
            s = MountDisk(W(mine.path), W(before), letter, 0);
            if (!expect(s == 0, "mount", s)) {
                break;
            }
            shared.Step(step++);
            uint8_t mounted = 0;
            char on = 0;
            s = GetVaultFileStatus(W(mine.path), &mounted, &on);
            std::vector<uint8_t> buffer(mine.path.size() * 2);
            uint32_t length = 0;
            const uint32_t fromLetter =
                GetVaultFromDriveLetter(letter, buffer.data(), uint32_t(buffer.size()), &length);
            if (!expect(IsDriveVault(letter) != 0, "drive query", 0) ||
                !expect(s == 0 && mounted != 0 && on == letter, "file status", s) ||
                !expect(fromLetter == 0 && length == buffer.size() &&
                            std::memcmp(buffer.data(), path, length) == 0,
                        "path query", fromLetter)) {
                break;
            }
            s = ChangeVaultPassword(W(mine.path), W(before), W(after));
            if (!expect(s == 3, "change while mounted", s)) {
                break;
            }
            s = DismountDisk(letter, 0);
            if (!expect(s == 0, "dismount", s)) {
                break;
            }
            shared.Step(step++);
            s = ChangeVaultPassword(W(mine.path), W(before), W(after));
            if (!expect(s == 0, "change", s)) {
                break;
            }
            s = MountDisk(W(mine.path), W(before), letter, 0);
            if (!expect(s == 7, "mount with the old password", s)) {
                break;
            }
            mine.expected = Rewrapped(created, before, after);
            ++mine.rounds;
        } while (std::chrono::steady_clock::now() < deadline && !failed.load());
    });

    // Leave nothing mounted; then no letter is.
    const uint32_t last = DismountDisk(SharedLetter, 0);
    EXPECT_TRUE(last == 0 || last == 5) << last;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        EXPECT_EQ(IsDriveVault(letter), 0) << letter;
    }
    auto counters = driver_.Counters();
    ASSERT_TRUE(counters);
    EXPECT_EQ(counters->SuccessfulMounts, counters->SuccessfulDismounts);

    uint64_t rounds = 0;
    for (int t = 0; t < Threads; ++t) {
        SCOPED_TRACE(t);
        rounds += own[t].rounds;
        EXPECT_GT(own[t].rounds, 0u) << "every thread finished a round";
        const std::vector<uint8_t> file =
            ReadFileBytes(dir_.file("own" + std::to_string(t) + ".tv"));
        if (own[t].rounds > 0 && !failed.load()) {
            EXPECT_EQ(file, own[t].expected);
            EXPECT_TRUE(OpensWith(file, U16("own password " + std::to_string(t) + " changed")));
        }
    }
    // Every successful change flipped the shared vault's password.
    const int final = int(shared.changes.load() % 2);
    const std::vector<uint8_t> sharedFile = ReadFileBytes(dir_.file("shared.tv"));
    EXPECT_TRUE(OpensWith(sharedFile, SharedPasswords[final]));
    EXPECT_EQ(sharedFile, final == 0
                              ? sharedOriginal
                              : Rewrapped(sharedOriginal, SharedPasswords[0], SharedPasswords[1]));
    std::printf("concurrency: %d threads x %lld s: %llu own rounds, %llu shared steps, "
                "%u shared password changes\n",
                Threads, static_cast<long long>(RunFor.count()),
                static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(shared.steps.load()), shared.changes.load());
}
