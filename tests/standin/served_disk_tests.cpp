// The Linux stand-in serving mounted vaults' disks through FUSE, driven
// through the library like any caller. What the served file writes is read
// back from the vault file by a decoder written here with OpenSSL from the
// data format alone: disk sector k at file offset 512 + 512·k, the whitened
// mode under VaultKey (AES-256), block j of sector k at counter
// 32·k − 31 + j modulo 2^64.
#include "api/driver.h"
#include "base/scope_exit.h"
#include "support/driver/standin_process.h"
#include "support/process/system_program.h"
#include "support/process/own_mounts.h"
#include "support/test_support.h"
#include "tarnvault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <libaio.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Key = std::array<uint8_t, 32>;

constexpr uint64_t Sector = 512;

// ---- the independent decoder ------------------------------------------------

// Deciphers whole blocks in place: E/D(B xor W) xor W, W = (t, t + 1) little-endian.
void Unwhiten(const Key& key, uint8_t* data, size_t length, uint64_t counter) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (size_t at = 0; at + 16 <= length; at += 16, ++counter) {
        uint8_t w[16];
        tv::test::PutLe64(w, counter);
        tv::test::PutLe64(w + 8, counter + 1);
        for (int i = 0; i < 16; ++i) {
            data[at + i] ^= w[i];
        }
        int out = 0;
        EXPECT_EQ(EVP_DecryptUpdate(ctx, data + at, &out, data + at, 16), 1);
        for (int i = 0; i < 16; ++i) {
            data[at + i] ^= w[i];
        }
    }
    EVP_CIPHER_CTX_free(ctx);
}

// VaultKey from a vault file's header: PBKDF2-HMAC-SHA1 (2000 rounds) of the
// password's UTF-16LE bytes over Salt (offset 97, 64 bytes) keys the
// KeyBlock at 161, of which the first two blocks are whitened from counter 1.
Key VaultKeyOf(const Bytes& file, const std::u16string& password) {
    Key passwordKey{};
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(password.data()),
                                     int(password.size() * 2), file.data() + 97, 64, 2000, 32,
                                     passwordKey.data()),
              1);
    uint8_t keyBlock[44];
    std::memcpy(keyBlock, file.data() + 161, sizeof(keyBlock));
    Unwhiten(passwordKey, keyBlock, 32, 1);
    EXPECT_EQ(tv::test::Le64(keyBlock + 4), tv::test::Le64(file.data() + 9)) << "DiskSizeCopy";
    Key key;
    std::memcpy(key.data(), keyBlock + 12, 32);
    return key;
}

// The whole disk as the data format says it lies in the vault file.
Bytes DecodeDisk(const fs::path& vaultFile, const std::u16string& password) {
    Bytes file = tv::test::ReadFileBytes(vaultFile);
    const uint64_t diskSize = tv::test::Le64(file.data() + 9);
    EXPECT_EQ(file.size(), diskSize + 512);
    const Key key = VaultKeyOf(file, password);
    Bytes disk(file.begin() + 512, file.end());
    for (uint64_t k = 0; k < diskSize / Sector; ++k) {
        Unwhiten(key, disk.data() + k * Sector, Sector, 32 * k - 31);
    }
    return disk;
}

// ---- helpers ---------------------------------------------------------------

bool FuseAvailable() {
    struct stat st;
    return stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode);
}

#define TV_NEED_FUSE()                                                                             \
    do {                                                                                           \
        if (!FuseAvailable()) {                                                                    \
            GTEST_SKIP() << "/dev/fuse is absent: no disk can be served here";                     \
        }                                                                                          \
    } while (0)

Bytes RandomBytes(std::mt19937_64& random, size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = uint8_t(random());
    }
    return bytes;
}

bool Mounted(const fs::path& file) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point;
    std::string rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        if (point == file.string()) {
            return true;
        }
    }
    return false;
}

// True when some writable mapping of the process holds `needle`. The
// sanitizers' shadow reservations (terabytes, never holding keys) are passed by.
bool ProcessMemoryHolds(pid_t pid, const uint8_t* needle, size_t length) {
    constexpr unsigned long Largest = 1ul << 30;
    constexpr size_t Chunk = 1 << 20;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    const int mem = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    Bytes chunk(Chunk + length);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[1] != 'w' ||
            to - from > Largest) {
            continue;
        }
        // Chunks overlap by length - 1 bytes, so no match falls between two.
        for (unsigned long at = from; at < to; at += Chunk) {
            const size_t want = size_t(std::min<unsigned long>(Chunk + length - 1, to - at));
            const ssize_t got = pread(mem, chunk.data(), want, off_t(at));
            if (got > 0 && std::search(chunk.begin(), chunk.begin() + got, needle,
                                       needle + length) != chunk.begin() + got) {
                close(mem);
                return true;
            }
        }
    }
    close(mem);
    return false;
}

int Shell(const std::string& command) {
    const int status = tv::test::SystemShell(command);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stand-in that serves drives, in its own folder's drives/ unless the
// arguments say otherwise.
tv::test::StandinStart Serving(std::vector<std::string> arguments = {},
                               std::vector<std::string> launcher = {}) {
    tv::test::StandinStart start;
    start.ServeDrives = true;
    start.Arguments = std::move(arguments);
    start.Launcher = std::move(launcher);
    return start;
}

// Whether the stand-in holds the vault file at path for direct I/O.
bool HeldForDirectIo(pid_t standin, const fs::path& path) {
    const fs::path fds = "/proc/" + std::to_string(standin) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error) != path) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(standin) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string key;
        unsigned long flags = 0;
        while (info >> key) {
            if (key == "flags:" && info >> std::oct >> flags && (flags & O_DIRECT) != 0) {
                return true;
            }
        }
    }
    return false;
}

class ServedDiskTest : public ::testing::Test {
  protected:
    const std::u16string password = u"served disk password";
    tv::test::TempDir temp;
    std::mt19937_64 random{20261224};

    // Each test talks to a stand-in of its own: the library connects afresh.
    void SetUp() override { CloseDriverDevice(); }
    void TearDown() override { CloseDriverDevice(); }

    // Makes a vault with the library and mounts it on T: through a stand-in
    // that serves drives.
    void MakeVault(uint64_t diskSize) {
        ASSERT_EQ(CreateDisk(tv::test::W(vault()), tv::test::W(password), diskSize, 0),
                  TV_CREATE_OK);
    }
    std::u16string vault() const { return temp.widePath("disk.tv"); }
    fs::path vaultFile() const { return temp.file("disk.tv"); }

    // Writes of every shape through the served file of a vault at
    // vaultPath, held for direct I/O or not, checked against the test's own
    // decoding of the vault file and read back after a mount again.
    void CheckServedBytes(const fs::path& vaultPath, bool direct) {
        const uint64_t diskSize = (1 << 20) + 3 * Sector;
        const std::u16string vault = tv::test::TempDir::WidePath(vaultPath);
        ASSERT_EQ(CreateDisk(tv::test::W(vault), tv::test::W(password), diskSize, 0), TV_CREATE_OK);
        tv::test::StandinProcess standin(Serving());
        const fs::path served = standin.drivesDir() / "T";
        ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
            << standin.Errors();
        EXPECT_EQ(HeldForDirectIo(standin.pid(), vaultPath), direct);

        struct stat st;
        ASSERT_EQ(stat(served.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(uint64_t(st.st_size), diskSize);
        const int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);

        // A fresh disk reads as the vault file deciphered under VaultKey: noise.
        Bytes model(diskSize);
        ASSERT_EQ(pread(fd, model.data(), model.size(), 0), ssize_t(diskSize));
        EXPECT_EQ(model, DecodeDisk(vaultPath, password));
        EXPECT_NE(std::count(model.begin(), model.end(), 0), ssize_t(diskSize));

        struct Write {
            uint64_t offset, length;
        };
        std::vector<Write> writes = {
            {0, 1},                                     // first byte
            {diskSize - Sector, Sector},                // the last sector, whole
            {diskSize - 1, 1},                          // the last byte
            {Sector - 7, 20},                           // across a sector boundary
            {3 * Sector, 2 * Sector},                   // whole sectors
            {5 * Sector + 100, 300},                    // inside one sector
            {7 * Sector + 1, (1 << 20) - 10 * Sector},  // large, both ends partial
            {diskSize - 3 * Sector - 5, 3 * Sector + 5} // up to the end, head partial
        };
        for (int i = 0; i < 200; ++i) {
            const uint64_t offset = random() % diskSize;
            writes.push_back({offset, 1 + random() % std::min<uint64_t>(70000, diskSize - offset)});
        }
        for (const Write& w : writes) {
            const Bytes data = RandomBytes(random, w.length);
            ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(w.offset)), ssize_t(w.length))
                << w.offset << "+" << w.length;
            std::copy(data.begin(), data.end(), model.begin() + ptrdiff_t(w.offset));
        }

        // Past the end: nothing is written; a write across the end stops at it.
        const uint8_t byte = 0x5A;
        errno = 0;
        EXPECT_EQ(pwrite(fd, &byte, 1, off_t(diskSize)), -1);
        EXPECT_EQ(errno, ENOSPC);
        const Bytes tail = RandomBytes(random, 100);
        EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(diskSize - 40)), 40);
        std::copy(tail.begin(), tail.begin() + 40, model.end() - 40);
        uint8_t after = 0;
        EXPECT_EQ(pread(fd, &after, 1, off_t(diskSize)), 0);
        ASSERT_EQ(stat(served.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), diskSize);

        EXPECT_EQ(fsync(fd), 0);
        close(fd);
        ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
        EXPECT_FALSE(fs::exists(served));
        EXPECT_FALSE(Mounted(served));

        const Bytes decoded = DecodeDisk(vaultPath, password);
        ASSERT_EQ(decoded.size(), model.size());
        const auto mismatch = std::mismatch(decoded.begin(), decoded.end(), model.begin());
        EXPECT_TRUE(mismatch.first == decoded.end())
            << "first difference at disk offset " << (mismatch.first - decoded.begin());

        // Mounted again, the served file reads the same bytes.
        ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK);
        Bytes again(diskSize);
        const int reread = open(served.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reread, 0);
        EXPECT_EQ(pread(reread, again.data(), again.size(), 0), ssize_t(diskSize));
        close(reread);
        EXPECT_TRUE(again == model);
        // One large direct read, served in pieces on several threads at once,
        // gives the same bytes.
        const int directFile = open(served.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        ASSERT_GE(directFile, 0);
        constexpr size_t Large = 1u << 20;
        void* large = aligned_alloc(4096, Large);
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(pread(directFile, large, Large, off_t(3 * Sector)), ssize_t(Large));
        EXPECT_TRUE(std::equal(model.begin() + 3 * Sector, model.begin() + 3 * Sector + Large,
                               static_cast<const uint8_t*>(large)));
        free(large);
        close(directFile);
        EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    }
};

// The disk's sectors take one of two roads between the stand-in and the
// vault file: direct I/O where the file system takes it at sector alignment
// (the build tree's), the page cache where it does not (tmpfs). Each road
// must serve the same bytes.
TEST_F(ServedDiskTest, CipherOfTheServedFileIsTheDataFormat) {
    TV_NEED_FUSE();
    char shm[] = "/dev/shm/tarnvault-served-XXXXXX";
    const bool haveShm = mkdtemp(shm) != nullptr;
    ScopeExit removeShm([&] {
        if (haveShm) {
            fs::remove_all(shm);
        }
    });
    struct Road {
        const char* Name;
        fs::path Vault;
        bool Direct;
    };
    std::vector<Road> roads = {{"direct I/O", vaultFile(), true}};
    if (haveShm) {
        roads.push_back({"page cache", fs::path(shm) / "disk.tv", false});
    }
    for (const Road& road : roads) {
        SCOPED_TRACE(road.Name);
        CheckServedBytes(road.Vault, road.Direct);
        CloseDriverDevice();
    }
}

// Real use: a file system made, filled and checked on the served
// file, across a dismount and a password change.
TEST_F(ServedDiskTest, HoldsAFileSystemAcrossAPasswordChange) {
    TV_NEED_FUSE();
    MakeVault(64u << 20);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    ASSERT_EQ(Shell("mkfs.ext4 -F -q " + served.string()), 0);

    const std::vector<std::pair<std::string, size_t>> files = {
        {"empty", 0}, {"one", 1}, {"odd", 12345}, {"large", (5u << 20) + 77}};
    std::ostringstream commands;
    for (const auto& [name, size] : files) {
        tv::test::WriteFileBytes(temp.file(name), RandomBytes(random, size));
        commands << "write " << temp.file(name).string() << " " << name << "\n";
    }
    std::ofstream(temp.file("commands")) << commands.str();
    ASSERT_EQ(Shell("debugfs -w -f " + temp.file("commands").string() + " " + served.string() +
                    " >/dev/null 2>&1"),
              0);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);

    const std::u16string changed = u"another served password";
    ASSERT_EQ(
        ChangeVaultPassword(tv::test::W(vault()), tv::test::W(password), tv::test::W(changed)),
        TV_CHANGE_OK);
    EXPECT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0),
              TV_MOUNT_WRONG_PASSWORD);
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(changed), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();

    EXPECT_EQ(Shell("e2fsck -fn " + served.string() + " >/dev/null 2>&1"), 0);
    for (const auto& [name, size] : files) {
        const fs::path out = temp.file(name + ".out");
        ASSERT_EQ(Shell("debugfs -R 'dump " + name + " " + out.string() + "' " + served.string() +
                        " >/dev/null 2>&1"),
                  0);
        EXPECT_TRUE(tv::test::ReadFileBytes(out) == tv::test::ReadFileBytes(temp.file(name)))
            << name;
    }
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
}

TEST_F(ServedDiskTest, DismountWaitsForTheFileToBeClosedUnlessForced) {
    TV_NEED_FUSE();
    const uint64_t diskSize = 256 * Sector;
    MakeVault(diskSize);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();

    // Closed right before the dismount: the dismount goes through.
    int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Bytes first = RandomBytes(random, 3000);
    ASSERT_EQ(pwrite(fd, first.data(), first.size(), 1000), ssize_t(first.size()));
    close(fd);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);

    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK);
    fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Bytes second = RandomBytes(random, 700);
    ASSERT_EQ(pwrite(fd, second.data(), second.size(), 9000), ssize_t(second.size()));

    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_REFUSED); // open: refused, still served
    uint8_t mounted = 0;
    char letter = 0;
    EXPECT_EQ(GetVaultFileStatus(tv::test::W(vault()), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 1);
    EXPECT_EQ(IsDriveVault('T'), 1);
    uint8_t byte = 0;
    EXPECT_EQ(pread(fd, &byte, 1, 9000), 1);
    EXPECT_EQ(byte, second[0]);

    EXPECT_EQ(DismountDisk('T', 1), TV_DISMOUNT_OK); // forced
    EXPECT_EQ(IsDriveVault('T'), 0);
    EXPECT_EQ(pwrite(fd, &byte, 1, 0), -1); // the holder's requests fail
    close(fd);
    EXPECT_FALSE(fs::exists(served));
    EXPECT_FALSE(Mounted(served));

    const Bytes decoded = DecodeDisk(vaultFile(), password);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), decoded.begin() + 1000));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), decoded.begin() + 9000));
}

// The lines of an strace record that flush `file` (fsync or fdatasync, -y
// naming each descriptor's file) and succeeded.
size_t FlushesOf(const fs::path& record, const fs::path& file) {
    std::ifstream lines(record);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        const bool flush = line.find("fsync(") != std::string::npos ||
                           line.find("fdatasync(") != std::string::npos;
        count += flush && line.find("<" + file.string() + ">") != std::string::npos &&
                 line.find("= 0") != std::string::npos;
    }
    return count;
}

// A client's fsync is answered once the vault file is flushed: the stand-in
// runs under strace, and the vault file's flush must show by the time fsync
// returns. Plain writes are answered unflushed.
TEST_F(ServedDiskTest, FsyncFlushesTheVaultFile) {
    TV_NEED_FUSE();
    if (Shell("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is absent or may not trace here: the stand-in's flushes cannot "
                        "be seen";
    }
    MakeVault(64 * Sector);
    const fs::path record = temp.file("strace.out");
    // -I1: strace takes the stop signal and hands it on to the stand-in.
    tv::test::StandinProcess standin(
        Serving({}, {"strace", "-f", "-qq", "-I1", "-y", "-e", "trace=fsync,fdatasync", "-e",
                     "signal=none", "-o", record.string()}));
    // strace ends when its tracee does, but a stop signal sent to strace
    // leaves the stand-in running, detached (and drops a stop signal the
    // stand-in was about to take): the stand-in itself is stopped, and is
    // gone before strace is, on every path out of the test.
    ScopeExit stopTraced([&standin] {
        std::ifstream children("/proc/" + std::to_string(standin.pid()) + "/task/" +
                               std::to_string(standin.pid()) + "/children");
        pid_t traced = 0;
        if (children >> traced && traced > 0) {
            kill(traced, SIGTERM);
            for (int waited = 0; kill(traced, 0) == 0 && waited < 10000; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (kill(traced, 0) == 0) {
                kill(traced, SIGKILL); // still there after ten seconds
            }
        }
        standin.Stop();
    });
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    const int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Bytes data = RandomBytes(random, 3 * Sector + 5);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), off_t(7 + round * 4 * Sector)),
                  ssize_t(data.size()));
        const size_t before = FlushesOf(record, vaultFile());
        ASSERT_EQ(fsync(fd), 0);
        // strace writes each line before it lets the call return; the file
        // may still take a moment to show it.
        size_t after = FlushesOf(record, vaultFile());
        for (int wait = 0; after == before && wait < 100; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            after = FlushesOf(record, vaultFile());
        }
        EXPECT_GT(after, before) << "no flush of the vault file for fsync on the served disk";
    }
    close(fd);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
}

// ---- concurrent writers -----------------------------------------------------

// Writes `pieces` (disk offset, length) from the same offsets of `source`
// through Linux AIO, `inFlight` at a time, each submitted as soon as a slot
// frees. Returns the first failure, or an empty string.
std::string WriteAllAsync(int fd, const uint8_t* source,
                          const std::vector<std::pair<uint64_t, uint64_t>>& pieces,
                          size_t inFlight) {
    io_context_t context{};
    if (const int error = io_setup(int(inFlight), &context); error != 0) {
        return std::string("io_setup: ") + std::strerror(-error);
    }
    std::vector<iocb> blocks(inFlight);
    std::vector<iocb*> free;
    for (iocb& block : blocks) {
        free.push_back(&block);
    }
    std::string failure;
    size_t next = 0, pending = 0;
    while (failure.empty() && (next < pieces.size() || pending > 0)) {
        while (next < pieces.size() && !free.empty()) {
            iocb* block = free.back();
            const auto [offset, length] = pieces[next];
            io_prep_pwrite(block, fd, const_cast<uint8_t*>(source + offset), size_t(length),
                           static_cast<long long>(offset));
            block->data = reinterpret_cast<void*>(uintptr_t(next));
            if (const int error = io_submit(context, 1, &block); error != 1) {
                failure = "io_submit: " + std::string(std::strerror(-error));
                break;
            }
            free.pop_back();
            ++next;
            ++pending;
        }
        io_event events[64];
        timespec limit{60, 0}; // a lost request fails the test instead of hanging it
        const int done = pending == 0 ? 0 : io_getevents(context, 1, 64, events, &limit);
        if (pending != 0 && done <= 0) {
            failure = done == 0 ? "a write had no answer within 60 s"
                                : "io_getevents: " + std::string(std::strerror(-done));
        }
        for (int i = 0; i < done; ++i) {
            const auto [offset, length] = pieces[uintptr_t(events[i].data)];
            if (events[i].res != length && failure.empty()) {
                failure = "the write of " + std::to_string(length) + " bytes at " +
                          std::to_string(offset) + " answered " +
                          std::to_string(long(events[i].res));
            }
            free.push_back(events[i].obj);
            --pending;
        }
    }
    io_destroy(context); // waits for what is still in flight
    return failure;
}

// Sixteen writers, each a thread with two writes in flight through Linux
// AIO and O_DIRECT (no page cache in between), on disjoint byte ranges that
// share sectors: the stand-in reads, changes and writes back each partial
// sector, and no write may undo its neighbour's. Writer w owns every
// sixteenth range from the w-th, so the writes in flight lie a sector or two
// apart. Two direct writes above 1 MiB, which the kernel cuts into requests,
// share sectors at their cuts. The stand-in takes asynchronous direct I/O,
// so the kernel passes these requests on at once and they race on the
// sector lock. Every write must land, read back through the disk and decoded
// from the file.
TEST_F(ServedDiskTest, ConcurrentPartialSectorWritesAllLand) {
    TV_NEED_FUSE();
    constexpr size_t Writers = 16, InFlightEach = 2;
    constexpr uint64_t SmallArea = 64 * Sector;
    const uint64_t diskSize = SmallArea + (3u << 20);
    MakeVault(diskSize);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    const int fd = open(served.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (fd < 0 && errno == EINVAL) {
        EXPECT_EQ(DismountDisk('T', 0), 0u);
        GTEST_SKIP() << "this kernel opens no FUSE file for direct I/O";
    }
    ASSERT_GE(fd, 0) << "O_DIRECT open of the served disk: " << std::strerror(errno);

    Bytes model(diskSize);
    ASSERT_EQ(pread(fd, model.data(), model.size(), 0), ssize_t(diskSize));
    Bytes source(diskSize);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Ranges of 1 to 63 bytes across the small area, dealt in turn: the
        // writers keep pace, so the writes in flight share a sector or two.
        std::vector<std::vector<std::pair<uint64_t, uint64_t>>> owned(Writers);
        size_t count = 0;
        for (uint64_t at = 0; at < SmallArea; ++count) {
            const uint64_t length = std::min<uint64_t>(1 + random() % 63, SmallArea - at);
            owned[count % Writers].push_back({at, length});
            at += length;
        }
        const uint64_t cut = SmallArea + (3u << 19) + 1 + random() % (2 * Sector);
        owned[0].push_back({SmallArea + 3, cut - SmallArea - 3});
        owned[1].push_back({cut, diskSize - 5 - cut});
        for (const auto& pieces : owned) {
            for (const auto& [offset, length] : pieces) {
                for (uint64_t i = 0; i < length; ++i) {
                    source[offset + i] = uint8_t(random());
                }
                std::copy_n(source.begin() + ptrdiff_t(offset), length,
                            model.begin() + ptrdiff_t(offset));
            }
        }
        std::atomic<size_t> next{0};
        std::vector<std::string> failures(Writers);
        tv::test::RunTogether(int(Writers), [&] {
            const size_t writer = next++;
            failures[writer] = WriteAllAsync(fd, source.data(), owned[writer], InFlightEach);
        });
        for (size_t writer = 0; writer < Writers; ++writer) {
            EXPECT_EQ(failures[writer], "") << "writer " << writer;
        }
    }

    // Reads back through the served file; what differs is counted by sector.
    const auto lostSectors = [&](const Bytes& seen) {
        size_t lost = 0;
        for (uint64_t k = 0; k < diskSize / Sector; ++k) {
            lost += !std::equal(seen.begin() + ptrdiff_t(k * Sector),
                                seen.begin() + ptrdiff_t((k + 1) * Sector),
                                model.begin() + ptrdiff_t(k * Sector));
        }
        return lost;
    };
    Bytes readBack(diskSize);
    ASSERT_EQ(pread(fd, readBack.data(), readBack.size(), 0), ssize_t(diskSize));
    EXPECT_EQ(lostSectors(readBack), 0u) << "sectors that lost a write, read through the disk";
    close(fd);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(lostSectors(DecodeDisk(vaultFile(), password)), 0u)
        << "sectors that lost a write, decoded from the vault file";
}

// Keys live from mount to dismount only: a scan of the stand-in's memory
// finds VaultKey while the disk is served and nowhere after the dismount.
TEST_F(ServedDiskTest, VaultKeyIsWipedAtDismount) {
    TV_NEED_FUSE();
    MakeVault(64 * Sector);
    const Key key = VaultKeyOf(tv::test::ReadFileBytes(vaultFile()), password);
    tv::test::StandinProcess standin(Serving());
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    // The first two round keys of the encryption schedule are the key itself.
    EXPECT_TRUE(ProcessMemoryHolds(standin.pid(), key.data(), 16));
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    EXPECT_FALSE(ProcessMemoryHolds(standin.pid(), key.data(), 16));
    EXPECT_FALSE(ProcessMemoryHolds(standin.pid(), key.data() + 16, 16));
}

TEST_F(ServedDiskTest, StoppedStandinDismountsEveryVault) {
    TV_NEED_FUSE();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        CloseDriverDevice();
        const std::string name = std::to_string(signal);
        const std::u16string first = temp.widePath(name + "-first.tv");
        const std::u16string second = temp.widePath(name + "-second.tv");
        ASSERT_EQ(CreateDisk(tv::test::W(first), tv::test::W(password), 128 * Sector, 0),
                  TV_CREATE_OK);
        ASSERT_EQ(CreateDisk(tv::test::W(second), tv::test::W(password), 64 * Sector, 0),
                  TV_CREATE_OK);
        tv::test::StandinProcess standin(Serving());
        ASSERT_EQ(MountDisk(tv::test::W(first), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
            << standin.Errors();
        ASSERT_EQ(MountDisk(tv::test::W(second), tv::test::W(password), 'U', 0), TV_MOUNT_OK);
        const fs::path t = standin.drivesDir() / "T";
        const fs::path u = standin.drivesDir() / "U";

        const Bytes data = RandomBytes(random, 5000);
        const int held = open(t.c_str(), O_RDWR | O_CLOEXEC); // held across the stop
        ASSERT_GE(held, 0);
        ASSERT_EQ(pwrite(held, data.data(), data.size(), 777), ssize_t(data.size()));
        const int other = open(u.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        ASSERT_EQ(pwrite(other, data.data(), 512, 0), 512);
        close(other);

        ASSERT_EQ(kill(standin.pid(), signal), 0);
        const int status = standin.Stop(); // reaps it
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        close(held);
        EXPECT_FALSE(Mounted(t));
        EXPECT_FALSE(Mounted(u));
        EXPECT_FALSE(fs::exists(t));
        EXPECT_FALSE(fs::exists(u));

        const Bytes decoded = DecodeDisk(temp.file(name + "-first.tv"), password);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), decoded.begin() + 777));
        const Bytes secondDisk = DecodeDisk(temp.file(name + "-second.tv"), password);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, secondDisk.begin()));
    }
}

TEST_F(ServedDiskTest, VaultFileErrorsReachTheReaderAsEio) {
    TV_NEED_FUSE();
    // Large enough that a read of it all goes in several pieces at once.
    const uint64_t diskSize = 2048 * Sector;
    MakeVault(diskSize);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();

    // The vault file loses its second half under the mounted disk.
    ASSERT_EQ(truncate(vaultFile().c_str(), off_t(512 + diskSize / 2)), 0);
    const int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t buffer[Sector] = {};
    errno = 0;
    EXPECT_EQ(pread(fd, buffer, sizeof(buffer), off_t(diskSize - Sector)), -1);
    EXPECT_EQ(errno, EIO);
    // A partial sector there cannot be read to be changed either.
    errno = 0;
    EXPECT_EQ(pwrite(fd, buffer, 10, off_t(diskSize - 100)), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pread(fd, buffer, sizeof(buffer), 0), ssize_t(sizeof(buffer)));
    close(fd);
    // A read of the whole disk whose later pieces fail returns nothing past
    // the lost half: it fails or stops short.
    const int direct = open(served.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(direct, 0);
    void* whole = aligned_alloc(4096, diskSize);
    ASSERT_NE(whole, nullptr);
    errno = 0;
    const ssize_t got = pread(direct, whole, diskSize, 0);
    EXPECT_TRUE(got == -1 ? errno == EIO : uint64_t(got) <= diskSize / 2) << got;
    free(whole);
    close(direct);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
}

// A disk that cannot be served is no mount: the library answers 1, the
// stand-in says why, the table stays unchanged and the key is not kept.
TEST_F(ServedDiskTest, MountIsRefusedWhenTheDiskCannotBeServed) {
    TV_NEED_FUSE();
    MakeVault(64 * Sector);
    const Key key = VaultKeyOf(tv::test::ReadFileBytes(vaultFile()), password);
    tv::test::WriteFileBytes(temp.file("plain"), Bytes(10, 0));
    tv::test::WriteFileBytes(temp.file("no-device"), Bytes{});
    const bool root = geteuid() == 0;

    struct Case {
        const char* name;
        tv::test::StandinStart start;
        const char* said;
    };
    // A private mount namespace shows the stand-in something else as /dev/fuse.
    auto hiding = [&](const std::string& what) {
        return tv::test::InOwnMountNamespace(tv::test::SystemShellWords(
            "mount --bind " + what + " /dev/fuse && exec \"$0\" \"$@\""));
    };
    std::vector<Case> cases = {
        {"drives folder cannot be made",
         Serving({"--drives", temp.file("plain").string() + "/drives"}),
         "cannot make the drives folder"},
    };
    if (root) {
        cases.push_back({"FUSE mount fails", Serving({}, hiding("/dev/null")), "FUSE mount"});
        cases.push_back({"FUSE absent", Serving({}, hiding(temp.file("no-device").string())),
                         "FUSE is absent"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseDriverDevice();
        tv::test::StandinProcess standin(c.start);
        EXPECT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0),
                  TV_MOUNT_NO_PASSWORD_OR_REFUSED);
        const std::string errors = standin.Errors();
        EXPECT_NE(errors.find("cannot serve T:"), std::string::npos) << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        uint8_t mounted = 9;
        char letter = 0;
        EXPECT_EQ(GetVaultFileStatus(tv::test::W(vault()), &mounted, &letter), TV_STATUS_OK);
        EXPECT_EQ(mounted, 0);
        EXPECT_EQ(IsDriveVault('T'), 0);
        EXPECT_EQ(standin.Counters().value().SuccessfulMounts, 0u);
        EXPECT_FALSE(ProcessMemoryHolds(standin.pid(), key.data(), 16));
    }
    if (!root) {
        std::printf("FUSE failure cases need root for a private mount namespace: not run\n");
    }
}

// A process that reopens the disk in a loop catches a plain dismount between
// one close and the next open: the dismount may go through then, or be
// refused while the file is held, but never cuts off a request on a file
// that was open.
TEST_F(ServedDiskTest, PlainDismountNeverCutsOffAHolder) {
    TV_NEED_FUSE();
    MakeVault(256 * Sector);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();

    std::atomic<bool> stop{false};
    std::atomic<int> cutOff{0};
    std::atomic<int> opened{0};
    std::thread reopener([&] {
        uint8_t sector[Sector] = {};
        while (!stop) {
            const int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || fstat(fd, &st) != 0 || uint64_t(st.st_size) != 256 * Sector) {
                // After the dismount (or between its unmount and the removal
                // of the empty file under it): no disk held.
                if (fd >= 0) {
                    close(fd);
                }
                continue;
            }
            ++opened;
            for (int i = 0; i < 20; ++i) {
                if (pread(fd, sector, Sector, 0) != ssize_t(Sector) ||
                    pwrite(fd, sector, Sector, Sector) != ssize_t(Sector)) {
                    ++cutOff;
                }
            }
            close(fd);
        }
    });
    while (opened == 0) {
        std::this_thread::yield();
    }
    uint32_t status = 5;
    for (int attempt = 0; attempt < 20 && status == 5; ++attempt) {
        status = DismountDisk('T', 0);
        EXPECT_TRUE(status == 0 || status == 5) << status;
    }
    stop = true;
    reopener.join();
    EXPECT_EQ(cutOff, 0) << "a plain dismount cut off a holder";
    if (status == 5) {
        EXPECT_EQ(IsDriveVault('T'), 1);
        EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    }
    EXPECT_FALSE(Mounted(served));
}

// Direct I/O across the end gets the short count, as buffered writes do;
// past the end it is ENOSPC. Submitted without waiting (AIO), where the
// kernel sends direct requests concurrently and turns a short one into
// EIO, it never counts a byte past the end and the disk keeps its size.
TEST_F(ServedDiskTest, DirectWriteAcrossTheEndIsShort) {
    TV_NEED_FUSE();
    const uint64_t diskSize = 256 * Sector;
    MakeVault(diskSize);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    const int fd = open(served.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 4096, 8192), 0);
    const Bytes data = RandomBytes(random, 8192);
    std::memcpy(aligned, data.data(), data.size());
    EXPECT_EQ(pwrite(fd, aligned, 8192, off_t(diskSize - 4096)), 4096);
    errno = 0;
    EXPECT_EQ(pwrite(fd, aligned, 4096, off_t(diskSize)), -1);
    EXPECT_EQ(errno, ENOSPC);

    io_context_t context{};
    ASSERT_EQ(io_setup(1, &context), 0);
    iocb block{};
    iocb* blocks[] = {&block};
    io_prep_pwrite(&block, fd, aligned, 8192, static_cast<long long>(diskSize - 4096));
    ASSERT_EQ(io_submit(context, 1, blocks), 1);
    io_event event{};
    timespec limit{60, 0};
    ASSERT_EQ(io_getevents(context, 1, 1, &event, &limit), 1);
    io_destroy(context);
    const long answered = long(event.res);
    EXPECT_TRUE(answered == 4096 || answered == -EIO) << answered;
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), diskSize);
    free(aligned);
    close(fd);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    const Bytes decoded = DecodeDisk(vaultFile(), password);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4096, decoded.end() - 4096));
}

// Zeroing a range and punching a hole that keeps the size leave zeros that
// the vault file holds as enciphered zero sectors: same size, no holes,
// neighbours of partial sectors kept. What a disk cannot do is refused.
TEST_F(ServedDiskTest, ZeroRangeAndPunchHoleWriteEncipheredZeros) {
    TV_NEED_FUSE();
    const uint64_t diskSize = 512 * Sector;
    MakeVault(diskSize);
    const uintmax_t vaultBytes = fs::file_size(vaultFile());
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    const int fd = open(served.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes model = RandomBytes(random, diskSize);
    ASSERT_EQ(pwrite(fd, model.data(), model.size(), 0), ssize_t(diskSize));

    struct Case {
        const char* name;
        int mode;
        uint64_t offset, length;
        int error; // 0: the range reads as zeros afterwards
    };
    const Case cases[] = {
        {"zero range, whole sectors", FALLOC_FL_ZERO_RANGE, 4 * Sector, 8 * Sector, 0},
        {"zero range, partial ends", FALLOC_FL_ZERO_RANGE, 20 * Sector + 3, 3 * Sector, 0},
        {"zero range, keep size", FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, 40 * Sector,
         Sector - 1, 0},
        {"punch hole", FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 100 * Sector + 7, 200 * Sector,
         0},
        {"punch hole up to the end", FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
         diskSize - 5 * Sector, 10 * Sector, 0},
        {"plain allocation inside", 0, 0, diskSize, 0},
        {"zero range past the end", FALLOC_FL_ZERO_RANGE, diskSize - Sector, 2 * Sector, ENOSPC},
        {"allocation past the end", 0, diskSize, Sector, ENOSPC},
        {"collapse range", FALLOC_FL_COLLAPSE_RANGE, 0, 8 * Sector, EOPNOTSUPP},
        {"insert range", FALLOC_FL_INSERT_RANGE, 0, 8 * Sector, EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const int result = fallocate(fd, c.mode, off_t(c.offset), off_t(c.length));
        if (c.error != 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_EQ(result, 0) << std::strerror(errno);
        if (c.mode != 0) {
            const uint64_t end = std::min(diskSize, c.offset + c.length);
            std::fill(model.begin() + ptrdiff_t(c.offset), model.begin() + ptrdiff_t(end), 0);
        }
    }
    Bytes served_bytes(diskSize);
    EXPECT_EQ(pread(fd, served_bytes.data(), diskSize, 0), ssize_t(diskSize));
    EXPECT_TRUE(served_bytes == model);
    close(fd);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);

    EXPECT_EQ(fs::file_size(vaultFile()), vaultBytes);
    const int vaultFd = open(vaultFile().c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(lseek(vaultFd, 0, SEEK_HOLE), off_t(vaultBytes)) << "the vault file has a hole";
    close(vaultFd);
    EXPECT_TRUE(DecodeDisk(vaultFile(), password) == model);
    // Zero sectors are enciphered: the zeroed range is noise in the file.
    const Bytes file = tv::test::ReadFileBytes(vaultFile());
    EXPECT_LT(std::count(file.begin() + 512 + 4 * Sector, file.begin() + 512 + 12 * Sector, 0),
              ptrdiff_t(Sector));
}

// Bit 0 of the mount options serves the disk read-only: it opens for
// reading only, nothing reaches the vault file.
TEST_F(ServedDiskTest, ReadOnlyMountChangesNothing) {
    TV_NEED_FUSE();
    const uint64_t diskSize = 128 * Sector;
    MakeVault(diskSize);
    const Bytes before = tv::test::ReadFileBytes(vaultFile());
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 1), TV_MOUNT_OK)
        << standin.Errors();
    errno = 0;
    EXPECT_EQ(open(served.c_str(), O_RDWR | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EROFS);
    const int fd = open(served.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Bytes disk(diskSize);
    EXPECT_EQ(pread(fd, disk.data(), diskSize, 0), ssize_t(diskSize));
    EXPECT_TRUE(disk == DecodeDisk(vaultFile(), password));
    EXPECT_EQ(fallocate(fd, FALLOC_FL_ZERO_RANGE, 0, Sector), -1);
    close(fd);
    ASSERT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    EXPECT_TRUE(tv::test::ReadFileBytes(vaultFile()) == before);
}

// What is in the drives folder under a letter's name and was not made by
// the stand-in is not covered (the dismount would delete it); the empty
// file a killed stand-in leaves is taken again.
TEST_F(ServedDiskTest, MountIsRefusedOverAFileTheStandinDidNotMake) {
    TV_NEED_FUSE();
    MakeVault(64 * Sector);
    tv::test::StandinProcess standin(Serving());
    const fs::path served = standin.drivesDir() / "T";
    fs::create_directories(standin.drivesDir());
    tv::test::WriteFileBytes(served, Bytes(1000, 0x42));
    EXPECT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0),
              TV_MOUNT_NO_PASSWORD_OR_REFUSED);
    const std::string errors = standin.Errors();
    EXPECT_NE(errors.find("was not made by the stand-in"), std::string::npos) << errors;
    EXPECT_TRUE(tv::test::ReadFileBytes(served) == Bytes(1000, 0x42));
    EXPECT_FALSE(Mounted(served));
    EXPECT_EQ(IsDriveVault('T'), 0);

    fs::remove(served);
    tv::test::WriteFileBytes(served, Bytes{}); // what a killed stand-in leaves
    ASSERT_EQ(MountDisk(tv::test::W(vault()), tv::test::W(password), 'T', 0), TV_MOUNT_OK)
        << standin.Errors();
    EXPECT_EQ(fs::file_size(served), 64 * Sector);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
}

} // namespace
