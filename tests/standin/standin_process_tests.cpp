// The Linux stand-in process over its socket, with vault files made by the
// independent oracle of the vault format.
#include "api/driver.h"
#include "driver_records.h"
#include "mount_record.h"
#include "device_wire.h"
#include "support/driver/standin_process.h"
#include "support/test_support.h"
#include "support/decode/vault_oracle.h"
#include "support/process/system_program.h"
#include "support/process/test_users.h"
#include "tarnvault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A vault file's bytes: header under `password` from the oracle's encoder,
// zero data area. With `sizeCopy` set, the wrapped DiskSizeCopy differs from
// DiskSize.
std::vector<uint8_t> OracleVault(const std::u16string& password, uint64_t diskSize,
                                 uint64_t sizeCopy = 0) {
    std::array<uint8_t, 64> salt;
    for (int i = 0; i < 64; ++i) {
        salt[i] = uint8_t(i * 7 + 3);
    }
    oracle::Key vaultKey;
    for (int i = 0; i < 32; ++i) {
        vaultKey[i] = uint8_t(0xA0 ^ i);
    }
    std::vector<uint8_t> file = tv::test::VaultShapedFile(diskSize);
    const std::vector<uint8_t> header =
        oracle::EncodeHeader(password, diskSize, vaultKey, salt, sizeCopy);
    std::copy(header.begin(), header.end(), file.begin());
    return file;
}

// Whether the readable and writable memory of process `pid` holds `needle`.
// Mappings of a gigabyte or more are skipped: they are the sanitizers'
// reserved shadow, not the stand-in's data.
bool MemoryHolds(pid_t pid, const std::vector<uint8_t>& needle) {
    constexpr unsigned long long MaxMapping = 1ull << 30;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream maps(proc + "/maps");
    const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(maps && mem >= 0) << "cannot read the memory of " << proc;
    bool found = false;
    std::string line;
    std::vector<uint8_t> region;
    while (!found && std::getline(maps, line)) {
        unsigned long long begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %4s", &begin, &end, perms) != 3 ||
            perms[0] != 'r' || perms[1] != 'w' || end - begin >= MaxMapping ||
            line.find("[vvar") != std::string::npos) {
            continue;
        }
        region.resize(size_t(end - begin));
        const ssize_t got = pread(mem, region.data(), region.size(), off_t(begin));
        found = got > 0 && std::search(region.begin(), region.begin() + got, needle.begin(),
                                       needle.end()) != region.begin() + got;
    }
    if (mem >= 0) {
        close(mem);
    }
    return found;
}

// Without --record-requests the stand-in keeps no request: the control that
// reads the last one fails with no bytes, and a mount's password is nowhere
// in its memory once the mount is answered. With it, both are there.
TEST(StandinRecording, KeepsRequestsOnlyWhenAsked) {
    const std::u16string password = u"not-to-be-kept 4Zq!";
    const std::vector<uint8_t> passwordBytes(reinterpret_cast<const uint8_t*>(password.data()),
                                             reinterpret_cast<const uint8_t*>(password.data()) +
                                                 password.size() * 2);
    for (const bool record : {false, true}) {
        SCOPED_TRACE(record ? "--record-requests" : "no recording");
        tv::test::StandinProcess standin(tv::test::RecordingRequests(record));
        tv::test::TempDir temp;
        tv::test::StandinConnection handle(standin.socketPath());
        auto request = NewMountRequest(2, temp.widePath("missing.tv"), password);
        std::vector<uint8_t> bytes(sizeof(MountRequest));
        std::memcpy(bytes.data(), request.get(), bytes.size());
        ASSERT_TRUE(handle.Call(IOCTL_VAULT_MOUNT, bytes));
        EXPECT_EQ(int32_t(tv::test::Le32(bytes.data())), StandinNotVault);
        // A second call on the same connection is answered only after the
        // stand-in has wiped its buffer of the first; it records nothing.
        std::vector<uint8_t> counters(sizeof(StandinCounters), 0);
        ASSERT_TRUE(handle.Call(IOCTL_STANDIN_READ_COUNTERS, counters));

        std::vector<uint8_t> last(sizeof(StandinLastRequest) + sizeof(MountRequest), 0xEE);
        uint32_t returned = 99;
        EXPECT_EQ(standin.Control(IOCTL_STANDIN_LAST_REQUEST, last, &returned), record);
        EXPECT_EQ(returned, record ? last.size() : 0u);
        EXPECT_EQ(standin.LastRequest().has_value(), record);
        EXPECT_EQ(MemoryHolds(standin.pid(), passwordBytes), record);
    }
}

// A mount request cut short after its password leaves no copy of the
// password in the stand-in: its buffer is wiped on that path too.
TEST(StandinRecording, ARequestCutShortLeavesNoPassword) {
    const std::u16string password = u"cut short 8Hd! password";
    const std::vector<uint8_t> passwordBytes(reinterpret_cast<const uint8_t*>(password.data()),
                                             reinterpret_cast<const uint8_t*>(password.data()) +
                                                 password.size() * 2);
    tv::test::StandinProcess standin;
    auto request = NewMountRequest(2, u"/no/such/vault.tv", password);
    std::vector<uint8_t> frame(8 + 66000);
    tv::wire::PutLe32(frame.data(), IOCTL_VAULT_MOUNT);
    tv::wire::PutLe32(frame.data() + 4, sizeof(MountRequest));
    std::memcpy(frame.data() + 8, request.get(), 66000); // through the password, not to the end
    {
        tv::test::StandinConnection connection(standin.socketPath());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(tv::wire::SendAll(connection.fd(), frame.data(), frame.size()));
    } // hung up mid-request
    std::vector<uint8_t> counters(sizeof(StandinCounters), 0);
    for (int i = 0; i < 100; ++i) { // until the stand-in has seen the hang-up
        ASSERT_TRUE(standin.Control(IOCTL_STANDIN_READ_COUNTERS, counters));
        if (tv::wire::Le32(counters.data()) <= 1) { // the control connection alone
            break;
        }
        usleep(10000);
    }
    EXPECT_FALSE(MemoryHolds(standin.pid(), passwordBytes));
}

class StandinProcessTest : public ::testing::Test {
  protected:
    // LastRequestAndResetOverTheSocket reads the last request.
    tv::test::StandinProcess standin{tv::test::RecordingRequests(true)};
    tv::test::TempDir temp;
    tv::test::StandinConnection handle{standin.socketPath()};

    int32_t Mount(uint8_t index, const std::u16string& path, const std::u16string& password) {
        auto request = NewMountRequest(index, path, password);
        std::vector<uint8_t> bytes(sizeof(MountRequest));
        std::memcpy(bytes.data(), request.get(), bytes.size());
        EXPECT_TRUE(handle.Call(IOCTL_VAULT_MOUNT, bytes));
        return int32_t(tv::test::Le32(bytes.data()));
    }

    std::vector<uint8_t> FromLetter(uint8_t index) {
        std::vector<uint8_t> bytes(sizeof(VaultFromDriveLetterQuery), 0);
        bytes[0] = index;
        uint32_t returned = 0;
        EXPECT_TRUE(handle.Call(IOCTL_VAULT_FROM_DRIVE_LETTER, bytes, &returned));
        EXPECT_EQ(returned, bytes.size());
        return std::vector<uint8_t>(bytes.begin() + 8,
                                    bytes.begin() + 8 + tv::test::Le32(&bytes[4]));
    }

    // Waits, within bounds, for the stand-in to have seen connections come and go.
    uint32_t OpenHandlesOnceSettled(uint32_t expected) {
        uint32_t seen = 0;
        for (int attempt = 0; attempt < 500; ++attempt) {
            seen = standin.Counters().value().OpenHandles;
            if (seen == expected) {
                break;
            }
            usleep(10000);
        }
        return seen;
    }
};

TEST_F(StandinProcessTest, ServesTheDeviceFolderNamedInTheEnvironment) {
    ASSERT_NE(std::getenv("TARNVAULT_DEVICE_DIR"), nullptr);
    EXPECT_EQ(std::filesystem::path(std::getenv("TARNVAULT_DEVICE_DIR")), standin.dir());
    EXPECT_TRUE(std::filesystem::is_socket(standin.socketPath()));
    ASSERT_TRUE(handle.connected());

    // A second server for the same folder is refused and leaves the socket be.
    const std::string again = std::string(TV_STANDIN_BINARY) + " --dir " + standin.dir().string();
    const int status = std::system(again.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_TRUE(std::filesystem::is_socket(standin.socketPath()));

    EXPECT_EQ(WEXITSTATUS(standin.Stop()), 0);
    EXPECT_FALSE(std::filesystem::exists(standin.socketPath()));
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    EXPECT_FALSE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query)); // broken connection
}

TEST_F(StandinProcessTest, MountOpensTheVaultWithThePasswordItIsSent) {
    const std::u16string password = u"correct horse";
    tv::test::WriteFileBytes(temp.file("v.tv"), OracleVault(password, 4096));
    tv::test::WriteFileBytes(temp.file("mismatch.tv"), OracleVault(password, 4096, 8192));
    tv::test::WriteFileBytes(temp.file("plain.bin"), std::vector<uint8_t>(4608, 0));
    const auto vault = temp.widePath("v.tv");

    EXPECT_EQ(Mount(3, vault, u"correct horsE"), StandinWrongPassword);
    EXPECT_EQ(Mount(3, temp.widePath("mismatch.tv"), password), StandinWrongPassword);
    EXPECT_EQ(Mount(3, temp.widePath("plain.bin"), password), StandinNotVault);
    EXPECT_EQ(Mount(3, temp.widePath("missing.tv"), password), StandinNotVault);
    EXPECT_EQ(standin.Counters().value().SuccessfulMounts, 0u);

    EXPECT_EQ(Mount(3, vault, password), StandinOk);
    EXPECT_EQ(Mount(4, vault, password), StandinAlreadyMounted);
    const std::vector<uint8_t> pathBytes(reinterpret_cast<const uint8_t*>(vault.data()),
                                         reinterpret_cast<const uint8_t*>(vault.data()) +
                                             vault.size() * 2);
    EXPECT_EQ(FromLetter(3), pathBytes);

    std::vector<uint8_t> dismount(sizeof(DismountRequest), 0);
    dismount[4] = 3;
    ASSERT_TRUE(handle.Call(IOCTL_VAULT_DISMOUNT, dismount));
    EXPECT_EQ(tv::test::Le32(dismount.data()), 0u);
    EXPECT_EQ(FromLetter(3), std::vector<uint8_t>{});
}

TEST_F(StandinProcessTest, FullLengthPasswordOpensWithoutTerminator) {
    const std::u16string password = tv::test::Repeat(u'\x00e9', 256);
    tv::test::WriteFileBytes(temp.file("long.tv"), OracleVault(password, 1024));
    EXPECT_EQ(Mount(0, temp.widePath("long.tv"), password.substr(0, 255) + u"x"),
              StandinWrongPassword);
    EXPECT_EQ(Mount(0, temp.widePath("long.tv"), password), StandinOk);
}

TEST_F(StandinProcessTest, CountsConnectionsAndServesThemTogether) {
    ASSERT_TRUE(handle.connected());
    auto second = std::make_unique<tv::test::StandinConnection>(standin.socketPath());
    tv::test::StandinConnection third(standin.socketPath());
    EXPECT_EQ(OpenHandlesOnceSettled(3), 3u);

    // A request on one connection is answered while another sits idle.
    ASSERT_TRUE(standin.FailNext(StandinFunctionIsDriveVault));
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    EXPECT_FALSE(third.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
    EXPECT_TRUE(second->Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
    second.reset();
    EXPECT_EQ(OpenHandlesOnceSettled(2), 2u);

    // A connection that breaks the protocol is dropped; the others go on.
    std::vector<uint8_t> huge((2u << 20), 0);
    EXPECT_FALSE(third.Call(0x220004, huge));
    EXPECT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));

    const auto counters = standin.Counters().value();
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 3u);
    EXPECT_EQ(counters.FaultsFired, 1u);
}

// A request that has begun must arrive whole within ten seconds of its
// first byte: a byte now and then buys no more time. (The client would need
// 40 s for the whole request; the stand-in closes the connection at 10 s.)
TEST_F(StandinProcessTest, ARequestMustArriveWholeWithinItsDeadline) {
    tv::test::StandinConnection slow(standin.socketPath());
    ASSERT_TRUE(slow.connected());
    uint8_t frame[8 + sizeof(DriveVaultQuery)] = {};
    tv::wire::PutLe32(frame, IOCTL_VAULT_IS_DRIVE_VAULT);
    tv::wire::PutLe32(frame + 4, sizeof(DriveVaultQuery));
    const auto started = std::chrono::steady_clock::now();
    size_t sent = 0;
    bool closed = false;
    for (; sent < sizeof(frame) && !closed; ++sent) {
        if (send(slow.fd(), frame + sent, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        // A second's worth of waits, watching for the stand-in's hang-up.
        for (int i = 0; i < 20 && !closed; ++i) {
            pollfd hangup{slow.fd(), POLLIN | POLLRDHUP, 0};
            char byte;
            closed = poll(&hangup, 1, 100) > 0 && recv(slow.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(closed) << "the whole request went out in " << seconds << " s";
    EXPECT_LT(sent, sizeof(frame));
    EXPECT_GE(seconds, 9.0) << "closed before its deadline";
    // The others are served meanwhile and after.
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    EXPECT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
}

// The deadline counts from the first byte for the body too: a head that
// is whole by 9 s, then a body fed one byte every 3 s (36 s for the whole),
// is closed at 10 s, not 10 s after its head (19 s), nor once it is whole.
TEST_F(StandinProcessTest, ARequestsBodyKeepsTheDeadlineOfItsFirstByte) {
    tv::test::StandinConnection slow(standin.socketPath());
    ASSERT_TRUE(slow.connected());
    uint8_t frame[8 + sizeof(DriveVaultQuery)] = {};
    tv::wire::PutLe32(frame, IOCTL_VAULT_IS_DRIVE_VAULT);
    tv::wire::PutLe32(frame + 4, sizeof(DriveVaultQuery));
    // Whether the stand-in hung up within milliseconds.
    const auto hungUp = [&](int milliseconds) {
        pollfd hangup{slow.fd(), POLLIN | POLLRDHUP, 0};
        char byte;
        return poll(&hangup, 1, milliseconds) > 0 && recv(slow.fd(), &byte, 1, MSG_DONTWAIT) <= 0;
    };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(send(slow.fd(), frame, 1, MSG_NOSIGNAL), 1);
    bool closed = hungUp(9000);
    size_t sent = 1;
    for (; sent < sizeof(frame) && !closed; ++sent) {
        const size_t now = sent < 8 ? 8 - sent : 1; // the rest of the head at once
        if (send(slow.fd(), frame + sent, now, MSG_NOSIGNAL) != ssize_t(now)) {
            closed = true;
            break;
        }
        sent += now - 1;
        closed = hungUp(3000);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(closed) << "the whole request went out in " << seconds << " s";
    EXPECT_LT(sent, sizeof(frame));
    EXPECT_GE(seconds, 9.0) << "closed before its deadline";
    EXPECT_LT(seconds, 15.0) << "the body got a deadline of its own";
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    EXPECT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
}

// Sends the bytes with the descriptors files attached, in one message.
bool SendWithFiles(int fd, const uint8_t* data, size_t length, const std::vector<int>& files) {
    iovec chunk{const_cast<uint8_t*>(data), length};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &chunk;
    message.msg_iovlen = 1;
    if (!files.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(files.size() * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(files.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), files.data(), files.size() * sizeof(int));
    }
    return sendmsg(fd, &message, MSG_NOSIGNAL) == ssize_t(length);
}

// The descriptors the process pid has open.
size_t OpenDescriptors(pid_t pid) {
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    size_t count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return count;
}

// A request may bring one descriptor (its vault file); any more that come
// with it are closed at once, however they come: with the head, or some
// with the head and some with the body. After five requests with three
// extra descriptors each, the stand-in holds as many as before.
TEST_F(StandinProcessTest, DescriptorsBeyondARequestsOneAreClosed) {
    if (access(("/proc/" + std::to_string(standin.pid()) + "/fd").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "the stand-in's descriptors cannot be counted from here";
    }
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    ASSERT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query)); // its thread is there
    // Waits, within bounds, for the count to come back to baseline.
    const auto settledAt = [&](size_t baseline) {
        size_t seen = 0;
        for (int attempt = 0; attempt < 500; ++attempt) {
            seen = OpenDescriptors(standin.pid());
            if (seen == baseline) {
                break;
            }
            usleep(10000);
        }
        return seen;
    };
    const size_t baseline = settledAt(OpenDescriptors(standin.pid()));
    struct Way {
        const char* Name;
        size_t WithHead; // of the four; the rest come with the body
    };
    for (const Way way : {Way{"all four with the head", 4}, Way{"one with the head", 1},
                          Way{"three with the head", 3}}) {
        SCOPED_TRACE(way.Name);
        for (int request = 0; request < 5; ++request) {
            std::vector<int> files;
            for (int i = 0; i < 4; ++i) {
                files.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
                ASSERT_GE(files.back(), 0);
            }
            uint8_t frame[8 + sizeof(DriveVaultQuery)] = {};
            tv::wire::PutLe32(frame, IOCTL_VAULT_IS_DRIVE_VAULT);
            tv::wire::PutLe32(frame + 4, sizeof(DriveVaultQuery));
            const std::vector<int> head(files.begin(), files.begin() + long(way.WithHead));
            const std::vector<int> body(files.begin() + long(way.WithHead), files.end());
            EXPECT_TRUE(SendWithFiles(handle.fd(), frame, 8, head));
            EXPECT_TRUE(SendWithFiles(handle.fd(), frame + 8, sizeof(DriveVaultQuery), body));
            for (const int file : files) {
                close(file);
            }
            uint8_t reply[sizeof(frame)];
            ASSERT_TRUE(tv::wire::ReceiveAll(handle.fd(), reply, sizeof(reply)));
            EXPECT_EQ(tv::wire::Le32(reply), 1u) << "the request is answered";
        }
        EXPECT_EQ(settledAt(baseline), baseline) << "descriptors that came with requests are kept";
    }
}

TEST_F(StandinProcessTest, LastRequestAndResetOverTheSocket) {
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    query[0] = 17;
    ASSERT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
    const auto last = standin.LastRequest().value();
    EXPECT_EQ(last.first, IOCTL_VAULT_IS_DRIVE_VAULT);
    ASSERT_EQ(last.second.size(), sizeof(DriveVaultQuery));
    EXPECT_EQ(last.second[0], 17);

    ASSERT_TRUE(standin.SetReplyByte(StandinFunctionIsDriveVault, 1, 9));
    ASSERT_TRUE(standin.SetStatus(StandinFunctionMount, -3));
    ASSERT_TRUE(standin.Reset());
    ASSERT_TRUE(handle.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query));
    EXPECT_EQ(query[1], 0);
    EXPECT_EQ(standin.Counters().value().Requests[StandinFunctionIsDriveVault], 1u);
}

} // namespace

namespace {

// A library loaded before the stand-in restarts reaches the new one: its
// broken connection is replaced on the next call, which fails at most once.
TEST(StandinRestart, ALoadedLibraryReachesTheNextStandin) {
    CloseDriverDevice();
    tv::test::TempDir temp;
    const std::u16string password = u"restart password 1";
    const std::u16string vault = temp.widePath("v.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(vault), tv::test::W(password), 64 * 1024, 0), TV_CREATE_OK);
    tv::test::StandinProcess first;
    ASSERT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK);
    uint8_t mounted = 0;
    char letter = 0;
    ASSERT_EQ(GetVaultFileStatus(tv::test::W(vault), &mounted, &letter), TV_STATUS_OK);
    ASSERT_EQ(mounted, 1);

    kill(first.pid(), SIGKILL);
    first.Stop(); // reaps it, so that nothing signals its pid again
    tv::test::StandinStart again;
    again.Dir = first.dir();
    tv::test::StandinProcess second(again);
    int failed = 0;
    uint32_t status = 1;
    for (int call = 0; call < 3 && status != 0; ++call) {
        status = GetVaultFileStatus(tv::test::W(vault), &mounted, &letter);
        failed += status != 0 ? 1 : 0;
    }
    EXPECT_EQ(status, 0u);
    EXPECT_LE(failed, 1);
    EXPECT_EQ(mounted, 0); // the new stand-in has mounted nothing
    EXPECT_EQ(MountDisk(tv::test::W(vault), tv::test::W(password), 'T', 0), TV_MOUNT_OK);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    CloseDriverDevice();
}

// How long one is-drive-vault request takes on a fresh connection, in ms;
// a refused or failed request counts as forever.
double QueryMilliseconds(const std::filesystem::path& socket) {
    const auto start = std::chrono::steady_clock::now();
    tv::test::StandinConnection connection(socket);
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    if (!connection.connected() || !connection.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query)) {
        return 1e9;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A process of another user, in the socket's group, that opens up to
// `connections` idle connections to the stand-in (and with slowSender one
// more that stops after half a request head), reports how many of them the
// stand-in answers a query on, and holds them all until End.
class Flood {
  public:
    Flood(uid_t uid, int connections, const std::filesystem::path& socket, bool slowSender) {
        int report[2];
        int hold[2];
        if (pipe(report) != 0 || pipe(hold) != 0) {
            return;
        }
        const tv::test::TestUser user = tv::test::MakeTestUser(uint32_t(uid));
        const std::vector<uint32_t> member = {FloodGroup};
        pid_ = fork();
        if (pid_ == 0) {
            // Only its own ends: a copy of another flood's hold pipe would
            // keep that one from ever seeing its End.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != report[1] && fd != hold[0]) {
                    close(fd);
                }
            }
            rlimit files;
            getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            setrlimit(RLIMIT_NOFILE, &files);
            if (!tv::test::BecomeUser(user, member)) {
                _exit(126);
            }
            std::vector<std::unique_ptr<tv::test::StandinConnection>> idle;
            for (int i = 0; i < connections; ++i) {
                idle.push_back(std::make_unique<tv::test::StandinConnection>(socket));
            }
            std::unique_ptr<tv::test::StandinConnection> slow;
            if (slowSender) {
                slow = std::make_unique<tv::test::StandinConnection>(socket);
                const uint8_t half[4] = {0x0c, 0x00, 0x22, 0x00};
                [[maybe_unused]] ssize_t sent = send(slow->fd(), half, sizeof(half), MSG_NOSIGNAL);
            }
            int answered = 0;
            for (const auto& connection : idle) {
                std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
                answered +=
                    connection->connected() && connection->Call(IOCTL_VAULT_IS_DRIVE_VAULT, query)
                        ? 1
                        : 0;
            }
            [[maybe_unused]] ssize_t wrote = write(report[1], &answered, sizeof(answered));
            char byte;
            [[maybe_unused]] ssize_t got = read(hold[0], &byte, 1); // until End
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        report_ = report[0];
        hold_ = hold[1];
    }
    ~Flood() { End(); }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // How many connections were answered; -1 when the process failed.
    int Answered() {
        int answered = -1;
        if (report_ < 0 ||
            read(report_, &answered, sizeof(answered)) != ssize_t(sizeof(answered))) {
            return -1;
        }
        return answered;
    }
    void End() {
        if (hold_ >= 0) {
            close(hold_);
            hold_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (report_ >= 0) {
            close(report_);
            report_ = -1;
        }
    }

    static constexpr gid_t FloodGroup = 61717;

  private:
    pid_t pid_ = -1;
    int report_ = -1;
    int hold_ = -1;
};

tv::test::StandinStart FloodableStandin() {
    tv::test::StandinStart start;
    start.Arguments = {"--group", std::to_string(Flood::FloodGroup)};
    return start;
}

// One user holds 2,000 idle connections and a request cut off mid-frame:
// the stand-in refuses that user beyond its share, stays up, and everyone
// else is answered at once. (A fairness bound, with a wide margin.)
TEST(StandinFairness, IdleConnectionsAndASlowSenderDelayNoOneElse) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the flood comes from another user, which only root can be";
    }
    tv::test::StandinProcess standin(FloodableStandin());
    chmod(standin.dir().c_str(), 0755);
    Flood flood(61704, 2000, standin.socketPath(), true);
    const int answered = flood.Answered();
    EXPECT_GT(answered, 0);
    EXPECT_LE(answered, 128) << "one user's share of the connections";
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        slowest = std::max(slowest, QueryMilliseconds(standin.socketPath()));
    }
    EXPECT_LT(slowest, 1000.0) << "goal: 100 ms";
    EXPECT_EQ(kill(standin.pid(), 0), 0) << "the stand-in stays up";
    flood.End();
    EXPECT_LT(QueryMilliseconds(standin.socketPath()), 1000.0);
}

// Under an address-space limit that leaves no room for a thread for every
// connection, a connection that gets no thread is refused and the rest go
// on: the stand-in stays up and, once the flood is gone, answers at once.
TEST(StandinFairness, AConnectionWithoutAThreadIsRefusedAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the flood comes from other users, which only root can be";
    }
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#endif
#endif
    if (tv::test::SystemShell("prlimit --as=1073741824 true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "prlimit (util-linux) is absent";
    }
    // Room for a few hundred of the stand-in's connection threads, not for
    // the 1,024 that eight users' shares come to.
    tv::test::StandinStart start = FloodableStandin();
    start.Launcher = {"prlimit", "--as=" + std::to_string(256u << 20), "--"};
    tv::test::StandinProcess standin(start);
    chmod(standin.dir().c_str(), 0755);
    std::vector<std::unique_ptr<Flood>> floods;
    for (uid_t user = 0; user < 8; ++user) {
        floods.push_back(std::make_unique<Flood>(61740 + user, 128, standin.socketPath(), false));
    }
    int answered = 0;
    for (const auto& flood : floods) {
        const int its = flood->Answered();
        ASSERT_GE(its, 0) << "a flood process failed";
        answered += its;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 8 * 128) << "the limit left a thread for every connection: "
                                    "nothing here was refused";
    EXPECT_EQ(kill(standin.pid(), 0), 0) << "the stand-in stays up";
    floods.clear();
    double fastest = 1e9;
    for (int i = 0; i < 20 && fastest >= 1000.0; ++i) {
        // Refused connections' threads may take a moment to be gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        fastest = std::min(fastest, QueryMilliseconds(standin.socketPath()));
    }
    EXPECT_LT(fastest, 1000.0);
    // Every refused connection gave its slot back: each user, alone now, is
    // answered on half a share (as many threads as the limit has room for),
    // where the slots its refused connections kept would leave it fewer.
    for (uid_t user = 0; user < 8; ++user) {
        SCOPED_TRACE("uid " + std::to_string(61740 + user));
        int answeredAlone = 0;
        // The last flood's threads may take a moment to let go of theirs.
        for (int attempt = 0; attempt < 20 && answeredAlone != 64; ++attempt) {
            Flood again(61740 + user, 64, standin.socketPath(), false);
            answeredAlone = again.Answered();
            if (answeredAlone != 64) {
                again.End();
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_EQ(answeredAlone, 64) << "slots of refused connections are lost for good";
    }
}

// A request that stops part way is given up after the transfer time-out:
// its connection is closed, and its slot and thread with it.
TEST(StandinFairness, ARequestStoppedPartWayIsClosed) {
    tv::test::StandinProcess standin;
    tv::test::StandinConnection stopped(standin.socketPath());
    ASSERT_TRUE(stopped.connected());
    uint8_t request[100] = {};
    tv::wire::PutLe32(request, IOCTL_VAULT_IS_DRIVE_VAULT);
    tv::wire::PutLe32(request + 4, 4096); // of which 92 bytes come
    ASSERT_EQ(send(stopped.fd(), request, sizeof(request), MSG_NOSIGNAL), ssize_t(sizeof(request)));
    // Far beyond the time-out; without one, the connection stays open for good.
    pollfd closed{stopped.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 60000), 1) << "the stand-in still waits for the rest";
    char byte;
    EXPECT_LE(recv(stopped.fd(), &byte, 1, 0), 0) << "the stand-in answered a request cut short";
    EXPECT_LT(QueryMilliseconds(standin.socketPath()), 1000.0);
}

} // namespace
