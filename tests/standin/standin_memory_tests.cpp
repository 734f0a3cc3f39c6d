// Keys leave the stand-in with the dismount: after a mount, writes and reads
// through the served disk and the dismount, no round key of VaultKey's
// schedule is anywhere in the stand-in's memory, and a crash writes no core.
// The schedule is expanded here as FIPS-197 gives it, checked against the
// standard's own example.
#include "api/driver.h"
#include "base/scope_exit.h"
#include "support/driver/standin_process.h"
#include "support/process/system_program.h"
#include "support/test_support.h"
#include "tarnvault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The sanitizers' runtimes stop the world with ptrace at exit, which a
// process held by strace cannot do.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TV_SANITIZED_BUILD 1
#endif
#endif

namespace {

namespace fs = std::filesystem;
using Block = std::array<uint8_t, 16>;

uint8_t Times(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    for (; b != 0; b >>= 1, a = uint8_t(a << 1 ^ (a & 0x80 ? 0x1B : 0))) {
        product ^= (b & 1) ? a : 0;
    }
    return product;
}

// The S-box from its definition: the inverse in GF(2^8), then the affine map.
uint8_t SBox(uint8_t x) {
    uint8_t inverse = 0;
    for (int c = 1; c < 256 && x != 0; ++c) {
        if (Times(x, uint8_t(c)) == 1) {
            inverse = uint8_t(c);
        }
    }
    uint8_t s = inverse;
    for (int i = 1; i <= 4; ++i) {
        s ^= uint8_t(inverse << i | inverse >> (8 - i));
    }
    return s ^ 0x63;
}

// The 15 round keys of AES-256 (FIPS-197 5.2).
std::array<Block, 15> RoundKeys(const uint8_t key[32]) {
    uint8_t w[240];
    std::memcpy(w, key, 32);
    uint8_t rcon = 1;
    for (int i = 8; i < 60; ++i) {
        uint8_t t[4];
        std::memcpy(t, w + 4 * (i - 1), 4);
        if (i % 8 == 0) {
            const uint8_t first = t[0];
            t[0] = uint8_t(SBox(t[1]) ^ rcon);
            t[1] = SBox(t[2]);
            t[2] = SBox(t[3]);
            t[3] = SBox(first);
            rcon = Times(rcon, 2);
        } else if (i % 8 == 4) {
            for (uint8_t& b : t) {
                b = SBox(b);
            }
        }
        for (int j = 0; j < 4; ++j) {
            w[4 * i + j] = w[4 * (i - 8) + j] ^ t[j];
        }
    }
    std::array<Block, 15> rounds;
    for (int r = 0; r < 15; ++r) {
        std::memcpy(rounds[r].data(), w + 16 * r, 16);
    }
    return rounds;
}

TEST(KeySchedule, ExpandsAsTheStandardsExample) {
    // FIPS-197 appendix A.3: the last word of the expansion is 706c631e.
    const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                             0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                             0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
    const auto rounds = RoundKeys(key);
    const uint8_t last[4] = {0x70, 0x6c, 0x63, 0x1e};
    EXPECT_EQ(std::memcmp(rounds[14].data() + 12, last, 4), 0);
    const uint8_t w8[4] = {0x9b, 0xa3, 0x54, 0x11}; // w[8]
    EXPECT_EQ(std::memcmp(rounds[2].data(), w8, 4), 0);
}

// The password key with OpenSSL: PBKDF2-HMAC-SHA1 (2000 rounds) of the
// password's UTF-16LE bytes over the header's Salt at 97.
std::array<uint8_t, 32> PasswordKeyOf(const std::vector<uint8_t>& file, const std::u16string& pw) {
    std::array<uint8_t, 32> passwordKey;
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(pw.data()), int(pw.size() * 2),
                                     file.data() + 97, 64, 2000, 32, passwordKey.data()),
              1);
    return passwordKey;
}

// VaultKey from a vault file: the password key keys the KeyBlock at 161,
// whose first two blocks are whitened from counter 1.
std::array<uint8_t, 32> VaultKeyOf(const std::vector<uint8_t>& file, const std::u16string& pw) {
    const std::array<uint8_t, 32> passwordKey = PasswordKeyOf(file, pw);
    uint8_t block[32];
    std::memcpy(block, file.data() + 161, 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, passwordKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (uint64_t i = 0; i < 2; ++i) {
        uint8_t w[16];
        tv::test::PutLe64(w, 1 + i);
        tv::test::PutLe64(w + 8, 2 + i);
        for (int j = 0; j < 16; ++j) {
            block[16 * i + j] ^= w[j];
        }
        int out = 0;
        EVP_DecryptUpdate(ctx, block + 16 * i, &out, block + 16 * i, 16);
        for (int j = 0; j < 16; ++j) {
            block[16 * i + j] ^= w[j];
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), block + 12, 20);
    std::memcpy(key.data() + 20, file.data() + 193, 12);
    return key;
}

// Which of the blocks some writable mapping of the process holds.
std::vector<bool> ProcessHolds(pid_t pid, const std::array<Block, 15>& blocks) {
    std::vector<bool> found(blocks.size(), false);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    std::vector<uint8_t> chunk((1 << 20) + 16);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w' ||
            to - from > (1ul << 30)) {
            continue; // the sanitizers' shadow reservations hold no keys
        }
        for (unsigned long at = from; at < to; at += 1 << 20) {
            const size_t want = size_t(std::min<unsigned long>((1 << 20) + 15, to - at));
            const ssize_t got = pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0) {
                continue;
            }
            for (size_t r = 0; r < blocks.size(); ++r) {
                found[r] =
                    found[r] || memmem(chunk.data(), size_t(got), blocks[r].data(), 16) != nullptr;
            }
        }
    }
    close(mem);
    return found;
}

bool FuseAvailable() {
    struct stat st;
    return stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode);
}

TEST(StandinMemory, NoRoundKeyOfTheVaultKeyOutlivesTheDismount) {
    if (!FuseAvailable()) {
        GTEST_SKIP() << "/dev/fuse is absent: no disk can be served here";
    }
    CloseDriverDevice();
    tv::test::TempDir temp;
    const std::u16string password = u"memory scan password";
    const std::u16string vault = temp.widePath("v.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(vault), tv::test::W(password), 256 * 1024, 0), TV_CREATE_OK);
    const auto rounds =
        RoundKeys(VaultKeyOf(tv::test::ReadFileBytes(temp.file("v.tv")), password).data());
    tv::test::StandinStart start;
    start.ServeDrives = true;
    tv::test::StandinProcess standin(start);
    ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    const std::string served = (standin.drivesDir() / "T").string();
    const std::string io = "dd if=/dev/urandom of=" + served +
                           " bs=64k count=3 conv=notrunc,fsync status=none && dd if=" + served +
                           " of=/dev/null bs=4k status=none";
    ASSERT_EQ(tv::test::SystemShell(io), 0);
    const auto whileMounted = ProcessHolds(standin.pid(), rounds);
    EXPECT_TRUE(whileMounted[0] || whileMounted[1]) << "the scan finds the key while it is in use";
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    const auto after = ProcessHolds(standin.pid(), rounds);
    for (size_t r = 0; r < after.size(); ++r) {
        EXPECT_FALSE(after[r]) << "round key " << r << " is still in the stand-in's memory";
    }
    CloseDriverDevice();
}

// The password key is needed for the unlock alone: once the mount has
// returned, no round key of its schedule (the first two are the key itself)
// is anywhere in the stand-in's memory, its stacks included: with the disk
// served and in use, and where no disk is served (no attach follows the
// unlock on its thread, whose frames would cover what the unlock left).
TEST(StandinMemory, NoRoundKeyOfThePasswordKeyOutlivesTheUnlock) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer keeps frames on fake stacks of its own, which no stack wipe "
                    "reaches and which frames of later calls do not cover";
#endif
#endif
    CloseDriverDevice();
    tv::test::TempDir temp;
    const std::u16string password = u"unlock scan password";
    const std::u16string vault = temp.widePath("v.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(vault), tv::test::W(password), 256 * 1024, 0), TV_CREATE_OK);
    const auto rounds =
        RoundKeys(PasswordKeyOf(tv::test::ReadFileBytes(temp.file("v.tv")), password).data());
    for (const bool serving : {false, true}) {
        SCOPED_TRACE(serving ? "serving the disk" : "serving no disk");
        if (serving && !FuseAvailable()) {
            continue; // /dev/fuse is absent: no disk can be served here
        }
        tv::test::StandinStart start;
        start.ServeDrives = serving;
        tv::test::StandinProcess standin(start);
        ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
            << standin.Errors();
        if (serving) {
            const std::string served = (standin.drivesDir() / "T").string();
            const std::string io =
                "dd if=/dev/urandom of=" + served +
                " bs=64k count=3 conv=notrunc,fsync status=none && dd if=" + served +
                " of=/dev/null bs=4k status=none";
            ASSERT_EQ(tv::test::SystemShell(io), 0);
        }
        const auto mounted = ProcessHolds(standin.pid(), rounds);
        for (size_t r = 0; r < mounted.size(); ++r) {
            EXPECT_FALSE(mounted[r]) << "round key " << r << " of the password key is still in "
                                     << "the stand-in's memory";
        }
        ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
        CloseDriverDevice();
    }
}

// Under an unlimited core limit, a crash of the stand-in with a vault
// mounted writes no core: it is not dumpable and sets its own limit to 0.
TEST(StandinMemory, ACrashWritesNoCore) {
    CloseDriverDevice();
    tv::test::TempDir temp;
    const std::u16string password = u"core dump password 1";
    const std::u16string vault = temp.widePath("v.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(vault), tv::test::W(password), 64 * 1024, 0), TV_CREATE_OK);
    rlimit before;
    getrlimit(RLIMIT_CORE, &before);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    const bool raised = setrlimit(RLIMIT_CORE, &unlimited) == 0;
    tv::test::StandinProcess standin;
    setrlimit(RLIMIT_CORE, &before);
    if (!raised) {
        GTEST_SKIP() << "the core limit cannot be raised here";
    }
    ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK);
    std::ifstream limits("/proc/" + std::to_string(standin.pid()) + "/limits");
    std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Max core file size        0"), std::string::npos) << text;
    ASSERT_EQ(kill(standin.pid(), SIGSEGV), 0);
    const int status = standin.Stop();
    // The sanitizers' builds catch the signal themselves and exit.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) || WIFEXITED(status));
    EXPECT_FALSE(WIFSIGNALED(status) && WCOREDUMP(status));
    CloseDriverDevice();
}

// The tool, after its last library call: a password change leaves neither
// password (as typed, or as UTF-16) nor two consecutive round keys of either
// password key in its memory. strace holds the tool at its exit for the scan
// (for ten minutes, however long a loaded machine takes to scan; the test
// kills it then).
TEST(ToolMemory, NoPasswordOrScheduleAfterTheLastLibraryCall) {
#if defined(TV_SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer's tool cannot be held at its exit by strace";
#endif
    if (tv::test::SystemProgram("strace").empty()) {
        GTEST_SKIP() << "strace is absent: the tool cannot be held at its exit";
    }
    tv::test::TempDir temp;
    const std::string vault = temp.file("v.tv").string();
    const std::string old = "first tool password 9x";
    const std::string next = "second tool password 4k";
    const std::string create = std::string(TV_CLI_BINARY) + " create " + vault +
                               " --size 1M --filesystem none --password-stdin -q";
    FILE* made = popen(create.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fputs((old + "\n").c_str(), made);
    ASSERT_EQ(pclose(made), 0);

    tv::test::StandinProcess standin; // the change asks the driver whether the vault is mounted
    const auto before = tv::test::ReadFileBytes(vault);
    const fs::path input = temp.file("input");
    std::ofstream(input) << old << "\n" << next << "\n";
    const fs::path pidFile = temp.file("pid");
    const std::string held = "strace -f -o /dev/null -e trace=exit_group "
                             "-e inject=exit_group:delay_enter=600000000 sh -c 'echo $$ > " +
                             pidFile.string() + "; exec " + TV_CLI_BINARY + " passwd " + vault +
                             " --password-stdin -q' < " + input.string() + " &";
    ASSERT_EQ(tv::test::SystemShell(held), 0);
    // The waits are bounds on a failure, not on a slow machine.
    pid_t tool = 0;
    for (int i = 0; i < 12000 && tool == 0; ++i) {
        usleep(10000);
        std::ifstream(pidFile) >> tool;
    }
    ASSERT_GT(tool, 0);
    // strace outlives a killed tool for the rest of its delay, holding the
    // test's output open: it is ended too (the tool is its child).
    pid_t tracer = 0;
    {
        std::ifstream status("/proc/" + std::to_string(tool) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) {
                tracer = pid_t(std::stol(line.substr(5)));
            }
        }
        std::string name;
        std::ifstream("/proc/" + std::to_string(tracer) + "/comm") >> name;
        if (name != "strace") {
            tracer = 0;
        }
    }
    ScopeExit killHeld([tool, tracer] {
        kill(tool, SIGKILL);
        if (tracer > 0) {
            kill(tracer, SIGKILL);
            waitpid(tracer, nullptr, WNOHANG);
        }
    });
    ASSERT_GT(tracer, 0) << "strace is not the tool's parent";
    // Held at exit_group, after its last library call.
    bool exiting = false;
    for (int i = 0; i < 12000 && !exiting; ++i) {
        usleep(10000);
        std::ifstream syscall("/proc/" + std::to_string(tool) + "/syscall");
        long number = -1;
        syscall >> number;
        exiting = number == 231; // exit_group on x86-64
    }
    ASSERT_TRUE(exiting) << "the tool did not reach its exit";

    // The scan sees the tool's memory: its argument, the vault's path, is there.
    std::array<Block, 15> argument{};
    std::memcpy(argument[0].data(), vault.data() + vault.size() - 16, 16);
    EXPECT_TRUE(ProcessHolds(tool, argument)[0]);

    const auto file = tv::test::ReadFileBytes(vault);
    EXPECT_NE(file, before) << "the password was changed";
    std::vector<std::array<Block, 15>> schedules;
    for (const std::string& password : {old, next}) {
        const std::u16string wide = tv::test::U16(password);
        uint8_t key[32];
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(wide.data()),
                                         int(wide.size() * 2), file.data() + 97, 64, 2000, 32, key),
                  1);
        schedules.push_back(RoundKeys(key));
        std::array<Block, 15> texts{};
        std::memcpy(texts[0].data(), password.data(), 16); // as typed
        std::memcpy(texts[1].data(), wide.data(), 16);     // as UTF-16
        const auto found = ProcessHolds(tool, texts);
        EXPECT_FALSE(found[0]) << password;
        EXPECT_FALSE(found[1]) << password;
    }
    for (const auto& rounds : schedules) {
        const auto found = ProcessHolds(tool, rounds);
        for (size_t r = 0; r + 1 < found.size(); ++r) {
            EXPECT_FALSE(found[r] && found[r + 1]) << "round keys " << r << " and " << r + 1;
        }
    }
}

} // namespace
