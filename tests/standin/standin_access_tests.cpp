// The Linux stand-in as a service every local user shares: who may reach
// it, what each request may do as its caller, and one mount per vault file
// whatever its name. Users are made for the test as bare ids (setpriv runs
// a copy of the tool as them), each with a primary group apart from its uid
// and a group of its own; the socket's group is an id of its own (--group).
#include "api/driver.h"
#include "device_wire.h"
#include "mount_record.h"
#include "platform/platform.h"
#include "support/decode/vault_numbers.h"
#include "support/driver/standin_process.h"
#include "support/process/own_mounts.h"
#include "support/process/reachable_copy.h"
#include "support/process/stalling_file_system.h"
#include "support/process/system_program.h"
#include "support/process/test_users.h"
#include "support/test_support.h"
#include "tarnvault.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TV_CLI_BINARY
#error "TV_CLI_BINARY names the tarnvault tool"
#endif

namespace {

namespace fs = std::filesystem;

// Ids no account on a test machine uses; each preset runs this test with
// its own files, and bare ids need no clean-up.
using tv::test::StallingFileSystem;
using tv::test::TestUser;
constexpr unsigned Group = 61717;                            // the socket's group
constexpr TestUser Outsider = tv::test::MakeTestUser(61701); // not in it
constexpr TestUser Alice = tv::test::MakeTestUser(61702);    // in it
constexpr TestUser Bob = tv::test::MakeTestUser(61703);      // in it
constexpr TestUser Root = {0, 0, 0};

const std::string Password = "a shared service 7Qp";

struct Ran {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

// Runs argv as user (in the socket's group too when member), standard
// input from input, in folder.
Ran RunAs(const TestUser& user, bool member, const std::vector<std::string>& argv,
          const std::string& input, const fs::path& folder = "/") {
    std::vector<std::string> line = tv::test::AsUserWords(
        user, member ? std::vector<uint32_t>{Group} : std::vector<uint32_t>{});
    const std::vector<std::string> command = tv::test::SystemCommand(argv);
    line.insert(line.end(), command.begin(), command.end());
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        if (chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> args;
        for (std::string& word : line) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    [[maybe_unused]] ssize_t wrote = write(in[1], input.data(), input.size());
    close(in[1]);
    Ran run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    for (int open = 2; open > 0;) {
        if (poll(fds, 2, 120000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof(chunk));
            if (got <= 0) {
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? run.Out : run.Err).append(chunk, size_t(got));
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Ran Tool(const TestUser& user, bool member, std::vector<std::string> args,
         const std::string& input = "", const fs::path& folder = "/") {
    const std::vector<std::string> tool = tv::test::ReachableCommand(TV_CLI_BINARY);
    args.insert(args.begin(), tool.begin(), tool.end());
    return RunAs(user, member, args, input, folder);
}

// One raw request as user (in the socket's group) over a connection of its
// own: what a client that is not the library may send. The reply.
std::vector<uint8_t> CallAs(const TestUser& user, const fs::path& socket, uint32_t code,
                            std::vector<uint8_t> bytes, const fs::path& folder = "/") {
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const std::vector<uint32_t> groups = {Group};
    const pid_t pid = fork();
    if (pid == 0) {
        if (!tv::test::BecomeUser(user, groups) || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        tv::test::StandinConnection connection(socket);
        const bool answered = connection.connected() && connection.Call(code, bytes);
        if (answered) {
            [[maybe_unused]] ssize_t wrote = write(channel[1], bytes.data(), bytes.size());
        }
        _exit(answered ? 0 : 1);
    }
    close(channel[1]);
    std::vector<uint8_t> reply(bytes.size());
    size_t got = 0;
    for (ssize_t n; got < reply.size() &&
                    (n = read(channel[0], reply.data() + got, reply.size() - got)) > 0;) {
        got += size_t(n);
    }
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    reply.resize(got);
    return reply;
}

template <class Record> std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

int32_t MountAs(const TestUser& user, const fs::path& socket, const std::u16string& path,
                uint8_t index, uint32_t options = 0, const fs::path& folder = "/") {
    auto request = NewMountRequest(index, path, tv::test::U16(Password));
    request->Options = options;
    const auto reply = CallAs(user, socket, IOCTL_VAULT_MOUNT, Bytes(*request), folder);
    int32_t status = 1;
    if (reply.size() >= 4) {
        std::memcpy(&status, reply.data(), 4);
    }
    return status;
}

// The status query as uid sends it: IsMounted and DriveIndex of the reply.
std::pair<uint8_t, uint8_t> StatusAs(const TestUser& user, const fs::path& socket,
                                     const std::u16string& path, const fs::path& folder = "/") {
    auto query = std::make_unique<VaultFileStatusQuery>();
    std::memset(query.get(), 0, sizeof(*query));
    query->PathLength = uint16_t(path.size() * 2);
    std::memcpy(query->Path, path.data(), path.size() * 2);
    const auto reply = CallAs(user, socket, IOCTL_VAULT_FILE_STATUS, Bytes(*query), folder);
    return reply.size() >= 2 ? std::make_pair(reply[1], reply[0])
                             : std::make_pair(uint8_t(9), uint8_t(9));
}

int32_t DismountAs(const TestUser& user, const fs::path& socket, uint8_t index) {
    DismountRequest request{};
    request.DriveIndex = index;
    const auto reply = CallAs(user, socket, IOCTL_VAULT_DISMOUNT, Bytes(request));
    int32_t status = 1;
    if (reply.size() >= 4) {
        std::memcpy(&status, reply.data(), 4);
    }
    return status;
}

bool FuseAvailable() {
    struct stat st;
    return stat("/dev/fuse", &st) == 0 && S_ISCHR(st.st_mode);
}

// A stand-in serving drives, reachable by the test's users: its folder
// opened for them to pass through, its socket in the test's group.
class SharedStandin : public ::testing::Test {
  protected:
    tv::test::TempDir temp;
    std::optional<tv::test::StandinProcess> standin;

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "only root can run the stand-in and act as other users";
        }
        if (!FuseAvailable()) {
            GTEST_SKIP() << "/dev/fuse is absent: no disk can be served here";
        }
        CloseDriverDevice();
        tv::test::StandinStart start;
        start.ServeDrives = true;
        start.Arguments = {"--group", std::to_string(Group)};
        standin.emplace(start);
        chmod(standin->dir().c_str(), 0755);
        chmod(temp.path().c_str(), 0755);
    }
    void TearDown() override {
        standin.reset();
        CloseDriverDevice();
    }

    // The folder a StallingFileSystem serves and the one it serves it at,
    // and in the first b.tv: a vault of 64 KiB, owner's if one is given.
    void MakeVaultToStall(const fs::path& backing, const fs::path& shownAt, const TestUser* owner) {
        fs::create_directories(backing);
        fs::create_directories(shownAt);
        const fs::path vault = backing / "b.tv";
        ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)),
                             tv::test::W(tv::test::U16(Password)), 64 * 1024, 0),
                  TV_CREATE_OK);
        if (owner != nullptr) {
            ASSERT_EQ(chown(vault.c_str(), owner->Uid, owner->Gid), 0);
        }
    }

    // A folder only user may enter, and a vault in it made by user.
    fs::path VaultOf(const TestUser& user, const std::string& name) {
        const fs::path home = temp.file("home-" + std::to_string(user.Uid));
        fs::create_directories(home);
        EXPECT_EQ(chown(home.c_str(), user.Uid, user.Gid), 0);
        chmod(home.c_str(), 0700);
        const fs::path vault = home / name;
        const Ran made = Tool(
            user, true,
            {"create", vault.string(), "--size", "1M", "--filesystem", "none", "--password-stdin"},
            Password + "\n");
        EXPECT_EQ(made.Exit, 0) << made.Err;
        return vault;
    }
};

TEST_F(SharedStandin, SocketAndFoldersHaveTheirModesWhateverTheUmask) {
    struct stat st;
    ASSERT_EQ(stat(standin->socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, Group);

    // Under umask 000 too: the stand-in sets every mode itself.
    const mode_t before = umask(0);
    tv::test::StandinStart start;
    start.ServeDrives = true;
    start.Arguments = {"--group", std::to_string(Group)};
    tv::test::StandinProcess open(start);
    umask(before);
    ASSERT_EQ(stat(open.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// The group named is the socket's (the stand-in was given --group), and
// joining it takes a new login; create says so too, not "must run".
TEST_F(SharedStandin, AUserOutsideTheGroupIsToldToJoinIt) {
    const std::string group = std::to_string(Group); // a group without a name
    const std::string sentence = "permission denied: the vault disk driver lets only the group " +
                                 group + " use it: join it (as root: usermod -aG " + group +
                                 " USER), then log in again";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"},
             {"dismount", "T"},
             {"create", temp.file("outsider.tv").string(), "--size", "4M"}}) {
        const Ran run = Tool(Outsider, false, args);
        EXPECT_EQ(run.Exit, 5) << args[0];
        EXPECT_NE(run.Err.find(sentence), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("not running"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("must run"), std::string::npos) << run.Err;
    }
}

TEST_F(SharedStandin, AMemberMountsTheirVaultAndUsesItsDiskWithoutRoot) {
    const fs::path vault = VaultOf(Alice, "v.tv");
    const Ran mounted =
        Tool(Alice, true, {"mount", vault.string(), "T", "--password-stdin"}, Password + "\n");
    ASSERT_EQ(mounted.Exit, 0) << mounted.Err << standin->Errors();
    const fs::path served = standin->drivesDir() / "T";
    struct stat st;
    ASSERT_EQ(stat(served.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Alice.Uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Alice writes and reads her disk; Bob may not even open it.
    const std::string write = "dd if=/dev/urandom of=" + served.string() +
                              " bs=4096 count=4 conv=notrunc,fsync status=none && "
                              "dd if=" +
                              served.string() + " of=/dev/null bs=4096 count=4 status=none";
    EXPECT_EQ(RunAs(Alice, true, tv::test::SystemShellWords(write), "").Exit, 0);
    EXPECT_NE(RunAs(Bob, true, tv::test::SystemShellWords(write), "").Exit, 0);

    // Bob cannot dismount it, nor learn its path; every user sees the letter.
    const Ran refused = Tool(Bob, true, {"dismount", "T"});
    EXPECT_NE(refused.Exit, 0);
    const Ran listed = Tool(Bob, true, {"list"});
    EXPECT_EQ(listed.Exit, 0) << listed.Err;
    EXPECT_EQ(listed.Out, "T:  (another user's vault)\n");
    const Ran json = Tool(Bob, true, {"list", "--json"});
    EXPECT_NE(json.Out.find("{\"letter\":\"T\",\"path\":null,"), std::string::npos) << json.Out;
    const Ran which = Tool(Bob, true, {"which", "T"});
    EXPECT_EQ(which.Exit, 11);
    EXPECT_EQ(which.Out, "");
    EXPECT_NE(which.Err.find("another user's vault"), std::string::npos) << which.Err;
    EXPECT_EQ(Tool(Alice, true, {"which", "T"}).Out, vault.string() + "\n");
    EXPECT_EQ(IsDriveVault('T'), 1);
    std::vector<uint8_t> query(sizeof(VaultFromDriveLetterQuery), 0);
    query[0] = 'T' - 'A';
    const auto asBob = CallAs(Bob, standin->socketPath(), IOCTL_VAULT_FROM_DRIVE_LETTER, query);
    ASSERT_GE(asBob.size(), 8u);
    EXPECT_EQ(asBob[4] | asBob[5] << 8, 0) << "Bob is given no path";
    const auto asAlice = CallAs(Alice, standin->socketPath(), IOCTL_VAULT_FROM_DRIVE_LETTER, query);
    ASSERT_GE(asAlice.size(), 8u);
    EXPECT_EQ(size_t(asAlice[4] | asAlice[5] << 8), vault.string().size() * 2);

    // Nor may Bob learn from its path that the vault behind Alice's private
    // folder is mounted, whatever the stand-in knows of that path; Alice may.
    const std::u16string wide = tv::test::TempDir::WidePath(vault);
    EXPECT_EQ(StatusAs(Bob, standin->socketPath(), wide).first, 0) << "Bob learns it is mounted";
    EXPECT_EQ(StatusAs(Alice, standin->socketPath(), wide),
              std::make_pair(uint8_t(1), uint8_t('T' - 'A')));

    // Root may dismount anyone's vault.
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(IsDriveVault('T'), 0);

    // Mounted read-only, the disk is still Alice's alone: Bob cannot read it.
    const Ran readOnly =
        Tool(Alice, true, {"mount", vault.string(), "R", "--read-only", "--password-stdin"},
             Password + "\n");
    ASSERT_EQ(readOnly.Exit, 0) << readOnly.Err << standin->Errors();
    const fs::path servedReadOnly = standin->drivesDir() / "R";
    ASSERT_EQ(stat(servedReadOnly.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Alice.Uid);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    const std::string read =
        "dd if=" + servedReadOnly.string() + " of=/dev/null bs=4096 count=4 status=none";
    EXPECT_EQ(RunAs(Alice, true, tv::test::SystemShellWords(read), "").Exit, 0);
    EXPECT_NE(RunAs(Bob, true, tv::test::SystemShellWords(read), "").Exit, 0)
        << "Bob reads the decrypted disk";
    EXPECT_EQ(Tool(Alice, true, {"dismount", "R"}).Exit, 0);
}

TEST_F(SharedStandin, TheStandinOpensAVaultOnlyAsItsCallerMay) {
    const fs::path vault = VaultOf(Alice, "v.tv");
    const std::u16string path = tv::test::TempDir::WidePath(vault);
    const fs::path socket = standin->socketPath();
    // Bob cannot enter Alice's folder: the stand-in, root itself, refuses him.
    EXPECT_EQ(MountAs(Bob, socket, path, 'U' - 'A'), StandinNotVault);
    EXPECT_EQ(IsDriveVault('U'), 0);

    // A vault Bob may read but not write: read-only only.
    chmod(vault.parent_path().c_str(), 0755);
    chmod(vault.c_str(), 0644);
    EXPECT_EQ(MountAs(Bob, socket, path, 'U' - 'A'), StandinNotVault);
    EXPECT_EQ(MountAs(Bob, socket, path, 'U' - 'A', 1), StandinOk) << standin->Errors();
    struct stat st;
    ASSERT_EQ(stat((standin->drivesDir() / "U").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Bob.Uid);
    EXPECT_EQ(DismountDisk('U', 0), TV_DISMOUNT_OK);

    // A vault reachable only through Alice's primary group, or only through
    // her own supplementary group, is hers to mount and not Bob's.
    for (const auto& [name, group] : std::vector<std::pair<std::string, uint32_t>>{
             {"primary", Alice.Gid}, {"supplementary", Alice.OwnGroup}}) {
        SCOPED_TRACE("through Alice's " + name + " group");
        const fs::path shared = temp.file("group-" + name);
        fs::create_directories(shared);
        ASSERT_EQ(chown(shared.c_str(), 0, group), 0);
        chmod(shared.c_str(), 0770);
        const fs::path inGroup = shared / "v.tv";
        fs::copy_file(vault, inGroup);
        ASSERT_EQ(chown(inGroup.c_str(), 0, group), 0);
        chmod(inGroup.c_str(), 0660);
        EXPECT_NE(
            Tool(Bob, true, {"mount", inGroup.string(), "W", "--password-stdin"}, Password + "\n")
                .Exit,
            0);
        const Ran mounted = Tool(Alice, true, {"mount", inGroup.string(), "W", "--password-stdin"},
                                 Password + "\n");
        EXPECT_EQ(mounted.Exit, 0) << mounted.Err << standin->Errors();
        EXPECT_EQ(Tool(Alice, true, {"dismount", "W"}).Exit, 0);
        EXPECT_EQ(IsDriveVault('W'), 0);
    }

    // A relative path is the caller's: resolved in the caller's working folder.
    EXPECT_EQ(MountAs(Alice, socket, u"v.tv", 'V' - 'A', 0, vault.parent_path()), StandinOk)
        << standin->Errors();
    EXPECT_EQ(DismountDisk('V', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(MountAs(Alice, socket, u"v.tv", 'V' - 'A', 0, "/"), StandinNotVault);
}

// A mount takes the access its caller's descriptor carries, never what the
// stand-in (root) could reopen the file with: a read-write mount needs a
// descriptor open for reading and writing, a read-only one a descriptor
// open for reading; an O_PATH descriptor (a user who may not read the file
// can open one) grants none. The file is the stand-in's to write, so only
// the descriptor refuses. (No disk is served: the check decides.)
TEST(StandinDescriptorAccess, AMountTakesOnlyWhatItsDescriptorGrants) {
    CloseDriverDevice();
    tv::test::StandinProcess standin;
    tv::test::TempDir temp;
    const std::u16string password = tv::test::U16(Password);
    const fs::path vault = temp.file("v.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                         64 * 1024, 0),
              TV_CREATE_OK);
    struct Row {
        const char* Name;
        int Flags;
        uint32_t Options;
        int32_t Status;
    };
    const Row rows[] = {
        {"read-write mount, read-write descriptor", O_RDWR, 0, StandinOk},
        {"read-write mount, read-only descriptor", O_RDONLY, 0, StandinNotVault},
        {"read-write mount, write-only descriptor", O_WRONLY, 0, StandinNotVault},
        {"read-write mount, O_PATH descriptor", O_PATH, 0, StandinNotVault},
        {"read-only mount, read-only descriptor", O_RDONLY, MountReadOnly, StandinOk},
        {"read-only mount, read-write descriptor", O_RDWR, MountReadOnly, StandinOk},
        {"read-only mount, write-only descriptor", O_WRONLY, MountReadOnly, StandinNotVault},
        {"read-only mount, O_PATH descriptor", O_PATH, MountReadOnly, StandinNotVault},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const int file = open(vault.c_str(), row.Flags | O_CLOEXEC);
        ASSERT_GE(file, 0);
        auto request = NewMountRequest('M' - 'A', tv::test::TempDir::WidePath(vault), password);
        request->Options = row.Options;
        tv::test::StandinConnection connection(standin.socketPath());
        uint8_t head[8];
        tv::wire::PutLe32(head, IOCTL_VAULT_MOUNT);
        tv::wire::PutLe32(head + 4, sizeof(MountRequest));
        const bool asked = tv::wire::SendWithFile(connection.fd(), head, sizeof(head), file) &&
                           tv::wire::SendAll(connection.fd(), request.get(), sizeof(MountRequest));
        close(file);
        ASSERT_TRUE(asked);
        ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), head, sizeof(head)));
        ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), request.get(), sizeof(MountRequest)));
        EXPECT_EQ(request->Status, row.Status) << standin.Errors();
        if (request->Status == StandinOk) {
            EXPECT_EQ(DismountDisk('M', 0), TV_DISMOUNT_OK);
        }
    }
    CloseDriverDevice();
}

// The vault of a request is the file its caller opens: no path is resolved
// by the stand-in (in its own namespace, with descriptors of other callers
// at hand) and no caller's path is compared with another's.
TEST_F(SharedStandin, TheVaultIsTheFileTheCallerOpensNeverAPathComparedOrResolved) {
    const fs::path socket = standin->socketPath();
    const fs::path alices = VaultOf(Alice, "v.tv");
    const fs::path bobs = VaultOf(Bob, "v.tv");

    // The same relative name for two users' own files: both mount.
    ASSERT_EQ(MountAs(Alice, socket, u"v.tv", 'J' - 'A', 0, alices.parent_path()), StandinOk)
        << standin->Errors();
    EXPECT_EQ(MountAs(Bob, socket, u"v.tv", 'K' - 'A', 0, bobs.parent_path()), StandinOk)
        << standin->Errors();
    EXPECT_EQ(StatusAs(Bob, socket, u"v.tv", bobs.parent_path()),
              std::make_pair(uint8_t(1), uint8_t('K' - 'A')));
    EXPECT_EQ(DismountAs(Bob, socket, 'K' - 'A'), StandinOk);

    // A file behind Alice's 0700 folder answers Bob exactly as a missing
    // file does, mounted or not: no oracle.
    const std::u16string alicesPath = tv::test::TempDir::WidePath(alices);
    const std::u16string missing = tv::test::TempDir::WidePath(alices.parent_path() / "none.tv");
    EXPECT_EQ(MountAs(Bob, socket, alicesPath, 'K' - 'A'), StandinNotVault);
    EXPECT_EQ(MountAs(Bob, socket, missing, 'K' - 'A'), StandinNotVault);
    EXPECT_EQ(StatusAs(Bob, socket, alicesPath), StatusAs(Bob, socket, missing));
    EXPECT_EQ(StatusAs(Bob, socket, alicesPath).first, 0);
    EXPECT_EQ(StatusAs(Alice, socket, alicesPath), std::make_pair(uint8_t(1), uint8_t('J' - 'A')));

    // Names through descriptor folders reach only the caller's own
    // descriptors: none of the stand-in's, none of another caller's.
    const std::string pid = std::to_string(standin->pid());
    for (int fd = 0; fd < 64; ++fd) {
        for (const std::string& folder : {std::string("self"), pid}) {
            const std::string name = "/proc/" + folder + "/fd/" + std::to_string(fd) + "/v.tv";
            EXPECT_NE(MountAs(Bob, socket, std::u16string(name.begin(), name.end()), 'K' - 'A'),
                      StandinOk)
                << name;
        }
    }
    EXPECT_EQ(IsDriveVault('K'), 0);
    EXPECT_EQ(DismountAs(Alice, socket, 'J' - 'A'), StandinOk);
}

// A caller in a mount namespace of its own (a private tmpfs over a shared
// folder) names its own file, not the host's file of the same name.
TEST_F(SharedStandin, AnAbsolutePathIsTheCallersInItsOwnNamespace) {
    const fs::path socket = standin->socketPath();
    const fs::path shared = temp.file("shared");
    fs::create_directories(shared);
    chmod(shared.c_str(), 0777);
    const fs::path planted = VaultOf(Bob, "planted.tv");
    fs::copy_file(planted, shared / "x.tv");
    ASSERT_EQ(chown((shared / "x.tv").c_str(), Bob.Uid, Bob.Gid), 0);
    const std::vector<uint8_t> alices = tv::test::ReadFileBytes(VaultOf(Alice, "own.tv"));
    const std::u16string name = tv::test::TempDir::WidePath(shared / "x.tv");

    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Root makes the namespace; Alice writes her file in it and mounts it.
        int32_t status = 1;
        if (tv::test::EnterOwnMountNamespace() &&
            mount("tmpfs", shared.c_str(), "tmpfs", 0, "mode=0777") == 0) {
            tv::test::WriteFileBytes(shared / "x.tv", alices);
            [[maybe_unused]] int owned = chown((shared / "x.tv").c_str(), Alice.Uid, Alice.Gid);
            auto request = NewMountRequest('L' - 'A', name, tv::test::U16(Password));
            std::vector<uint8_t> bytes = Bytes(*request);
            if (tv::test::BecomeUser(Alice, {Group})) {
                tv::test::StandinConnection connection(socket);
                if (connection.Call(IOCTL_VAULT_MOUNT, bytes)) {
                    std::memcpy(&status, bytes.data(), 4);
                }
            }
        }
        [[maybe_unused]] ssize_t wrote = write(channel[1], &status, sizeof(status));
        _exit(0);
    }
    close(channel[1]);
    int32_t status = 1;
    ASSERT_EQ(read(channel[0], &status, sizeof(status)), ssize_t(sizeof(status)));
    close(channel[0]);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(status, StandinOk) << standin->Errors();
    // The host's file of that name is not what is mounted, for Bob or for root.
    EXPECT_EQ(StatusAs(Bob, socket, name).first, 0);
    uint8_t mounted = 9;
    char letter = 0;
    ASSERT_EQ(GetVaultFileStatus(tv::test::W(name), &mounted, &letter), TV_STATUS_OK);
    EXPECT_EQ(mounted, 0);
    struct stat served;
    ASSERT_EQ(stat((standin->drivesDir() / "L").c_str(), &served), 0);
    EXPECT_EQ(served.st_uid, Alice.Uid);
    // The path the request sent is what its owner is given back.
    std::vector<uint8_t> query(sizeof(VaultFromDriveLetterQuery), 0);
    query[0] = 'L' - 'A';
    const auto asAlice = CallAs(Alice, socket, IOCTL_VAULT_FROM_DRIVE_LETTER, query);
    ASSERT_GE(asAlice.size(), 8u);
    EXPECT_EQ(size_t(asAlice[4] | asAlice[5] << 8), name.size() * 2);
    EXPECT_EQ(DismountAs(Alice, socket, 'L' - 'A'), StandinOk);
}

// One user cannot take every letter: eight at most by default, said on the
// stand-in's standard error; others (and root) still mount.
TEST_F(SharedStandin, OneUserHoldsEightLettersAtMost) {
    const fs::path socket = standin->socketPath();
    const std::u16string password = tv::test::U16(Password);
    auto vaultFor = [&](const TestUser& user, int n) {
        const fs::path file =
            temp.file("letters-" + std::to_string(user.Uid) + "-" + std::to_string(n));
        EXPECT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(file)), tv::test::W(password),
                             64 * 1024, 0),
                  TV_CREATE_OK);
        EXPECT_EQ(chown(file.c_str(), user.Uid, user.Gid), 0);
        return tv::test::TempDir::WidePath(file);
    };
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(MountAs(Bob, socket, vaultFor(Bob, n), uint8_t(n)), StandinOk)
            << n << standin->Errors();
    }
    EXPECT_EQ(MountAs(Bob, socket, vaultFor(Bob, 8), 8), StandinLetterLimit);
    EXPECT_NE(standin->Errors().find("refused a mount on I for uid " + std::to_string(Bob.Uid) +
                                     ": it holds 8 drive letters, as many as one user may"),
              std::string::npos)
        << standin->Errors();
    EXPECT_EQ(MountAs(Alice, socket, vaultFor(Alice, 0), 8), StandinOk);
    EXPECT_EQ(MountAs(Root, socket, vaultFor(Root, 0), 9), StandinOk);
    // A letter given back is Bob's to take again.
    EXPECT_EQ(DismountAs(Bob, socket, 0), StandinOk);
    EXPECT_EQ(MountAs(Bob, socket, vaultFor(Bob, 9), 10), StandinOk);
}

// One vault file, many names: the first mount takes it, every other name
// is "mounted already", and the file is held as the library's handles hold.
TEST_F(SharedStandin, OneVaultMountsOnceWhateverItsName) {
    const fs::path dir = temp.file("spellings");
    fs::create_directories(dir / "sub");
    const fs::path vault = dir / "v.tv";
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)),
                         tv::test::W(tv::test::U16(Password)), 64 * 1024, 0),
              TV_CREATE_OK);
    ASSERT_EQ(link(vault.c_str(), (dir / "hard.tv").c_str()), 0);
    ASSERT_EQ(symlink(vault.c_str(), (dir / "soft.tv").c_str()), 0);
    const std::string text = vault.string();
    const std::vector<std::string> names = {
        (dir / "hard.tv").string(),    "/" + text,
        dir.string() + "/./v.tv",      dir.string() + "/sub/../v.tv",
        (dir / "soft.tv").string(),    "v.tv", // relative, from the test's own folder
        (dir / "renamed.tv").string(),
    };
    const std::u16string password = tv::test::U16(Password);
    ASSERT_EQ(
        MountDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password), 'T', 0),
        TV_MOUNT_OK)
        << standin->Errors();
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const auto header = tv::test::ReadFileBytes(vault);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        if (name.find("renamed") != std::string::npos) {
            ASSERT_EQ(rename(vault.c_str(), name.c_str()), 0);
        }
        const std::u16string wide = tv::test::TempDir::WidePath(name);
        // The library's own open already meets the stand-in's hold on the file,
        // as it does for the mounted name; the stand-in refuses the name too.
        EXPECT_EQ(MountDisk(tv::test::W(wide), tv::test::W(password), 'U', 0),
                  TV_MOUNT_CANNOT_OPEN);
        EXPECT_EQ(MountAs(Root, standin->socketPath(), wide, 'U' - 'A', 0, dir),
                  StandinAlreadyMounted);
        EXPECT_EQ(IsDriveVault('U'), 0);
        uint8_t mounted = 0;
        char letter = 0;
        EXPECT_EQ(GetVaultFileStatus(tv::test::W(wide), &mounted, &letter), TV_STATUS_OK);
        EXPECT_EQ(mounted, 1);
        EXPECT_EQ(letter, 'T');
    }
    fs::current_path(before);
    const fs::path renamed = dir / "renamed.tv";
    // Through another name, a change of password is refused as mounted and
    // the header is left byte for byte; a writer's open is a share violation.
    const std::u16string hard = tv::test::TempDir::WidePath(dir / "hard.tv");
    EXPECT_EQ(ChangeVaultPassword(tv::test::W(hard), tv::test::W(password),
                                  tv::test::W(u"another password 1")),
              TV_CHANGE_MOUNTED);
    // However much the writer would share itself.
    for (const DWORD share : {DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                              DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
        SCOPED_TRACE("a writer sharing " + std::to_string(share));
        const HANDLE writer =
            CreateFileW(reinterpret_cast<LPCWSTR>(hard.c_str()), GENERIC_READ | GENERIC_WRITE,
                        share, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
    }
    EXPECT_EQ(tv::test::ReadFileBytes(renamed), header);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
    EXPECT_EQ(ChangeVaultPassword(tv::test::W(hard), tv::test::W(password),
                                  tv::test::W(u"another password 1")),
              TV_CHANGE_OK);
}

// A refused dismount waits out its grace for the disk's holder without
// holding up anyone else's query. (A fairness bound, with a wide margin.)
TEST_F(SharedStandin, AWaitingDismountDelaysNoOtherQuery) {
    const fs::path vault = temp.file("held.tv");
    const std::u16string password = tv::test::U16(Password);
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                         64 * 1024, 0),
              TV_CREATE_OK);
    ASSERT_EQ(
        MountDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password), 'T', 0),
        TV_MOUNT_OK);
    const int holder = open((standin->drivesDir() / "T").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    const auto started = std::chrono::steady_clock::now();
    std::thread dismount([] { EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_REFUSED); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the dismount is waiting
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        const auto reply = CallAs(Root, standin->socketPath(), IOCTL_VAULT_IS_DRIVE_VAULT,
                                  std::vector<uint8_t>(sizeof(DriveVaultQuery), 0));
        EXPECT_EQ(reply.size(), sizeof(DriveVaultQuery));
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - asked)
                                        .count());
    }
    dismount.join();
    EXPECT_LT(slowest, 1000.0) << "goal: a few ms, while the dismount waits 2 s";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    close(holder);
    EXPECT_EQ(DismountDisk('T', 0), TV_DISMOUNT_OK);
}

// A stop that a stalled file system cannot break: with Bob's vault on a file
// system that stops answering and his forced dismount stuck on it, SIGTERM
// still dismounts Alice's vault cleanly, keeps the socket answering while
// it waits, lets go of Bob's letter lazily (saying so) after its wait, and
// ends with 0; no FUSE mount of the stand-in is left.
// A hand-over waits for the requests the disks have in hand. One that its
// vault's file system stalls past --stop-wait keeps every vault where it
// is: the stand-in before says so and serves on, every letter answering
// (the paused disks serve again), and the successor ends without "ready".
TEST_F(SharedStandin, AHandOverThatAStallHoldsUpLeavesEveryVaultServed) {
    standin.reset();
    tv::test::StandinStart start;
    start.ServeDrives = true;
    start.Arguments = {"--group", std::to_string(Group), "--stop-wait", "2"};
    standin.emplace(start);
    chmod(standin->dir().c_str(), 0755);
    const fs::path socket = standin->socketPath();
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path alices = VaultOf(Alice, "a.tv");
    ASSERT_EQ(MountAs(Alice, socket, tv::test::TempDir::WidePath(alices), 'J' - 'A'), StandinOk)
        << standin->Errors();
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(stalling / "b.tv"), 'K' - 'A'),
              StandinOk)
        << standin->Errors();
    // A direct read of K's disk reaches its vault file and stalls there.
    const auto readsDisk = [&](char letter) {
        const std::string disk = (standin->drivesDir() / std::string(1, letter)).string();
        const int fd = open(disk.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
        void* buffer = nullptr;
        const bool read = fd >= 0 && posix_memalign(&buffer, 4096, 4096) == 0 &&
                          pread(fd, buffer, 4096, 8192) == 4096;
        free(buffer);
        if (fd >= 0) {
            close(fd);
        }
        return read;
    };
    slow.Stall(true);
    std::atomic<bool> stalledRead{false};
    std::thread reader([&] { stalledRead = readsDisk('K'); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    tv::test::StandinStart next = start;
    next.Dir = standin->dir();
    EXPECT_THROW(tv::test::StandinProcess successor(next), std::runtime_error);
    const std::string errors = standin->Errors();
    EXPECT_NE(errors.find("no hand-over: a disk's requests in hand did not finish in time"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("the running stand-in kept its vaults"), std::string::npos) << errors;
    EXPECT_TRUE(readsDisk('J')) << "Alice's disk is not served on";
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    query[0] = 'J' - 'A';
    EXPECT_EQ(CallAs(Alice, socket, IOCTL_VAULT_IS_DRIVE_VAULT, query).size(), query.size());
    slow.Stall(false);
    reader.join();
    EXPECT_TRUE(stalledRead) << "the stalled read was not answered once its file system was";
    EXPECT_TRUE(readsDisk('K'));
    const int status = standin->Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(SharedStandin, AStalledFileSystemCannotBreakTheStop) {
    standin.reset();
    tv::test::StandinStart start;
    start.ServeDrives = true;
    // Long enough for Alice's vault to go under a sanitizer on a loaded
    // machine (3 s was not), short enough for Bob's to be let go.
    start.Arguments = {"--group", std::to_string(Group), "--stop-wait", "10"};
    standin.emplace(start);
    chmod(standin->dir().c_str(), 0755);
    const fs::path socket = standin->socketPath();

    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path alices = VaultOf(Alice, "a.tv");

    ASSERT_EQ(MountAs(Alice, socket, tv::test::TempDir::WidePath(alices), 'J' - 'A'), StandinOk)
        << standin->Errors();
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(stalling / "b.tv"), 'K' - 'A'),
              StandinOk)
        << standin->Errors();
    slow.Stall(true);
    std::thread forced([&] {
        DismountRequest request{};
        request.DriveIndex = 'K' - 'A';
        request.Options = 1;
        CallAs(Bob, socket, IOCTL_VAULT_DISMOUNT, Bytes(request)); // stuck, then cut off
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the dismount is stuck

    kill(standin->pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Still served while the stop waits: queries are answered.
    EXPECT_TRUE(fs::exists(socket));
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    query[0] = 'K' - 'A';
    EXPECT_EQ(CallAs(Alice, socket, IOCTL_VAULT_IS_DRIVE_VAULT, query).size(), query.size());

    // Alice's vault goes, Bob's letter is let go, the socket goes last.
    for (int i = 0; i < 600 && (fs::exists(socket) ||
                                standin->Errors().find("detached lazily") == std::string::npos);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(fs::exists(socket));
    // Its last close of Bob's file sends a flush, which no signal can cut
    // short: the process is gone once Bob's file system answers again.
    slow.Stall(false);
    const int status = standin->Stop();
    forced.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                               << standin->Errors();
    const std::string errors = standin->Errors();
    EXPECT_NE(errors.find("the vault on K did not dismount in time"), std::string::npos) << errors;
    EXPECT_NE(errors.find("detached lazily"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("the vault on J"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(socket));
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string table((std::istreambuf_iterator<char>(mounts)), {});
    EXPECT_EQ(table.find(standin->drivesDir().string()), std::string::npos) << table;
    // Alice's vault was let go cleanly: no one holds it any more.
    const std::u16string wide = tv::test::TempDir::WidePath(alices);
    const HANDLE writer =
        CreateFileW(reinterpret_cast<LPCWSTR>(wide.c_str()), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }
}

// A write is answered before it reaches the vault file; when the vault
// file's file system then refuses it, the next fsync of the disk fails, and
// so does every later one (the written data is lost), and the stand-in says
// so. Writes the file system takes before and after are kept.
TEST_F(SharedStandin, AWriteTheVaultFileRefusesFailsEveryLaterFsync) {
    const fs::path backing = temp.file("backing");
    const fs::path failing = temp.file("failing");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, failing, &Bob));
    StallingFileSystem refusing(backing, failing);
    ASSERT_TRUE(refusing.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(failing / "b.tv"), 'K' - 'A'),
              StandinOk)
        << standin->Errors();
    const int disk = open((standin->drivesDir() / "K").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(disk, 0);
    std::vector<uint8_t> sector(4096, 0xA5);
    EXPECT_EQ(pwrite(disk, sector.data(), sector.size(), 0), ssize_t(sector.size()));
    EXPECT_EQ(fsync(disk), 0);

    refusing.FailWrites(true);
    const ssize_t answered = pwrite(disk, sector.data(), sector.size(), 8192);
    EXPECT_TRUE(answered == ssize_t(sector.size()) || (answered == -1 && errno == EIO)) << answered;
    errno = 0;
    EXPECT_EQ(fsync(disk), -1);
    EXPECT_EQ(errno, EIO);
    refusing.FailWrites(false);
    EXPECT_EQ(pwrite(disk, sector.data(), sector.size(), 16384), ssize_t(sector.size()));
    errno = 0;
    EXPECT_EQ(fsync(disk), -1) << "a write was lost: every later flush must say so";
    EXPECT_EQ(errno, EIO);
    // What was written before is read back.
    std::vector<uint8_t> back(sector.size());
    EXPECT_EQ(pread(disk, back.data(), back.size(), 0), ssize_t(back.size()));
    EXPECT_TRUE(back == sector);
    close(disk);
    EXPECT_EQ(DismountAs(Bob, socket, 'K' - 'A'), StandinOk);
    const std::string errors = standin->Errors();
    EXPECT_NE(errors.find("a write to the vault file under"), std::string::npos) << errors;
}

// A read of sectors right after an answered write of them returns what was
// written, however slow the vault file's writes are: on a file system that
// holds each write 2 s (and keeps no page cache, which would hold a read
// behind a write of the same page by itself), three writes answered at
// once wait there one behind the other, and direct reads of them, sent
// straight after, wait for them rather than read the vault file as it
// still is.
TEST_F(SharedStandin, AReadRightAfterAnAnsweredWriteReturnsTheNewData) {
    const fs::path backing = temp.file("backing");
    const fs::path slowly = temp.file("slowly");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, slowly, nullptr));
    StallingFileSystem slow(backing, slowly, true);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    ASSERT_EQ(MountAs(Root, standin->socketPath(), tv::test::TempDir::WidePath(slowly / "b.tv"),
                      'K' - 'A'),
              StandinOk)
        << standin->Errors();
    const int disk = open((standin->drivesDir() / "K").c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    ASSERT_GE(disk, 0);
    constexpr size_t Block = 4096;
    void* memory = nullptr;
    ASSERT_EQ(posix_memalign(&memory, Block, 2 * Block), 0);
    std::unique_ptr<uint8_t, decltype(&free)> buffers(static_cast<uint8_t*>(memory), free);
    uint8_t* const written = buffers.get();
    uint8_t* const read = buffers.get() + Block;
    const off_t places[] = {0, 5 * Block, 11 * Block};
    slow.SlowWrites(true);
    for (const off_t at : places) {
        std::memset(written, int(0x30 + at / Block), Block);
        ASSERT_EQ(pwrite(disk, written, Block, at), ssize_t(Block));
    }
    for (const off_t at : places) {
        SCOPED_TRACE("at " + std::to_string(at));
        std::memset(written, int(0x30 + at / Block), Block);
        ASSERT_EQ(pread(disk, read, Block, at), ssize_t(Block));
        EXPECT_EQ(std::memcmp(read, written, Block), 0) << "the vault file's old sectors";
    }
    slow.SlowWrites(false);
    EXPECT_EQ(fsync(disk), 0);
    close(disk);
    EXPECT_EQ(DismountDisk('K', 0), TV_DISMOUNT_OK);
}

// The memory the process pid holds locked, in kB (VmLck).
uint64_t LockedKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) {
            return std::stoull(line.substr(6));
        }
    }
    return 0;
}

// The unlocked header (the vault key in clear) is in locked memory from the
// unlock on: while a mount is under way (its check held on a stalled vault
// file), the stand-in holds locked the request's buffer and more; once it
// is mounted, the page that held the header stays locked. (No disk is
// served, whose key is locked memory of its own.)
TEST_F(SharedStandin, TheUnlockedHeaderIsInLockedMemory) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizers' runtimes make mlock and mlockall do nothing (locking would "
                    "pin their shadow memory), so the stand-in holds no memory locked";
#endif
#endif
    standin.reset();
    tv::test::StandinStart start;
    start.Arguments = {"--group", std::to_string(Group)};
    standin.emplace(start);
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, nullptr));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const int file = open((stalling / "b.tv").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct AfterTheStall {
        StallingFileSystem& Slow;
        int Fd;
        ~AfterTheStall() {
            Slow.Stall(false);
            close(Fd);
        }
    } closer{slow, file};
    tv::test::StandinConnection connection(standin->socketPath());
    // A request's buffer is let go just after its reply; an empty request,
    // which has none, is answered only after that.
    const auto settled = [&connection] {
        uint8_t empty[8] = {};
        tv::wire::PutLe32(empty, IOCTL_VAULT_IS_DRIVE_VAULT);
        return tv::wire::SendAll(connection.fd(), empty, sizeof(empty)) &&
               tv::wire::ReceiveAll(connection.fd(), empty, sizeof(empty));
    };
    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    ASSERT_TRUE(connection.Call(IOCTL_VAULT_IS_DRIVE_VAULT, query)); // its thread is there
    ASSERT_TRUE(settled());
    const uint64_t before = LockedKilobytes(standin->pid());

    slow.Stall(true);
    auto request = NewMountRequest('M' - 'A', tv::test::TempDir::WidePath(stalling / "b.tv"),
                                   tv::test::U16(Password));
    uint8_t head[8];
    tv::wire::PutLe32(head, IOCTL_VAULT_MOUNT);
    tv::wire::PutLe32(head + 4, sizeof(MountRequest));
    ASSERT_TRUE(tv::wire::SendWithFile(connection.fd(), head, sizeof(head), file));
    ASSERT_TRUE(tv::wire::SendAll(connection.fd(), request.get(), sizeof(MountRequest)));
    ASSERT_TRUE(slow.AwaitStalledCall()) << "the check never reached the vault file";
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE)) / 1024;
    const uint64_t buffer = (sizeof(MountRequest) / 1024 + page) / page * page;
    const uint64_t during = LockedKilobytes(standin->pid());
    slow.Stall(false);
    ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), head, sizeof(head)));
    ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), request.get(), sizeof(MountRequest)));
    ASSERT_EQ(request->Status, StandinOk) << standin->Errors();
    ASSERT_TRUE(settled());
    const uint64_t mounted = LockedKilobytes(standin->pid());
    EXPECT_GE(during, before + buffer + page)
        << "locked: " << before << " kB before, " << during << " kB while the mount is under way";
    EXPECT_GE(mounted, before + page)
        << "locked: " << before << " kB before, " << mounted << " kB once mounted";
    EXPECT_EQ(DismountDisk('M', 0), TV_DISMOUNT_OK);
}

// Simultaneous mounts by one user stay within --letters-per-user: with a
// bound of 1 and four mounts at once (each check held on a stalled vault
// file system until all four have come), one mounts and three are refused.
TEST_F(SharedStandin, SimultaneousMountsStayWithinTheLetterBound) {
    standin.reset();
    tv::test::StandinStart start;
    start.ServeDrives = true;
    start.Arguments = {"--group", std::to_string(Group), "--letters-per-user", "1"};
    standin.emplace(start);
    chmod(standin->dir().c_str(), 0755);
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    const std::u16string password = tv::test::U16(Password);
    std::vector<fs::path> vaults;
    for (int n = 0; n < 4; ++n) {
        const fs::path vault = backing / ("v" + std::to_string(n) + ".tv");
        ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                             64 * 1024, 0),
                  TV_CREATE_OK);
        ASSERT_EQ(chown(vault.c_str(), Bob.Uid, Bob.Gid), 0);
        vaults.push_back(stalling / vault.filename());
    }
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();

    // Bob opens his four files while they answer, then, once the file system
    // stalls, sends the four mounts at once and reports their statuses.
    int opened[2], go[2], statuses[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(statuses), 0);
    std::vector<std::unique_ptr<MountRequest>> requests;
    for (int n = 0; n < 4; ++n) {
        requests.push_back(NewMountRequest(uint8_t('P' - 'A' + n),
                                           tv::test::TempDir::WidePath(vaults[n]), password));
    }
    const pid_t bob = fork();
    if (bob == 0) {
        if (!tv::test::BecomeUser(Bob, {Group})) {
            _exit(126);
        }
        int files[4];
        for (int n = 0; n < 4; ++n) {
            files[n] = open(vaults[n].c_str(), O_RDWR | O_CLOEXEC);
        }
        char byte = 1;
        if (write(opened[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) {
            _exit(1);
        }
        std::vector<std::unique_ptr<tv::test::StandinConnection>> connections;
        for (int n = 0; n < 4; ++n) {
            connections.push_back(std::make_unique<tv::test::StandinConnection>(socket));
            uint8_t head[8];
            tv::wire::PutLe32(head, IOCTL_VAULT_MOUNT);
            tv::wire::PutLe32(head + 4, sizeof(MountRequest));
            if (!tv::wire::SendWithFile(connections[n]->fd(), head, sizeof(head), files[n]) ||
                !tv::wire::SendAll(connections[n]->fd(), requests[n].get(), sizeof(MountRequest))) {
                _exit(1);
            }
        }
        for (int n = 0; n < 4; ++n) {
            uint8_t head[8];
            int32_t status = 1;
            if (tv::wire::ReceiveAll(connections[n]->fd(), head, sizeof(head)) &&
                tv::wire::ReceiveAll(connections[n]->fd(), requests[n].get(),
                                     sizeof(MountRequest))) {
                status = requests[n]->Status;
            }
            if (write(statuses[1], &status, sizeof(status)) != ssize_t(sizeof(status))) {
                _exit(1);
            }
        }
        _exit(0); // its files are closed once the stall is over
    }
    close(opened[1]);
    close(go[0]);
    close(statuses[1]);
    char byte = 0;
    const bool ready = read(opened[0], &byte, 1) == 1;
    slow.Stall(true);
    const bool sent = ready && write(go[1], &byte, 1) == 1;
    // A check has reached the stall; the others have a second to come.
    const bool stalled = sent && slow.AwaitStalledCall();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    slow.Stall(false);
    std::vector<int32_t> got;
    for (int32_t status; read(statuses[0], &status, sizeof(status)) == ssize_t(sizeof(status));) {
        got.push_back(status);
    }
    close(opened[0]);
    close(go[1]);
    close(statuses[0]);
    int ended = 0;
    waitpid(bob, &ended, 0);
    ASSERT_TRUE(ready && sent) << "Bob could not open his files";
    EXPECT_TRUE(stalled) << "no check reached the stalled file system";
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(std::count(got.begin(), got.end(), StandinOk), 1) << standin->Errors();
    EXPECT_EQ(std::count(got.begin(), got.end(), StandinLetterLimit), 3) << standin->Errors();
    for (int n = 0; n < 4; ++n) {
        if (got[n] == StandinOk) {
            EXPECT_EQ(DismountAs(Bob, socket, uint8_t('P' - 'A' + n)), StandinOk);
        }
    }
}

// A dismount of a letter while another dismount of it is under way (a
// forced one, stuck on the vault file's stalled file system) answers busy
// at once, forced or not, and leaves the disk to the first, which then
// ends it.
TEST_F(SharedStandin, ASecondDismountWhileOneIsUnderWayIsBusy) {
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(stalling / "b.tv"), 'K' - 'A'),
              StandinOk)
        << standin->Errors();
    const auto dismount = [&socket](uint32_t options) {
        DismountRequest request{};
        request.DriveIndex = 'K' - 'A';
        request.Options = options;
        const auto reply = CallAs(Bob, socket, IOCTL_VAULT_DISMOUNT, Bytes(request));
        int32_t status = 1;
        if (reply.size() >= 4) {
            std::memcpy(&status, reply.data(), 4);
        }
        return status;
    };
    slow.Stall(true);
    auto first = std::async(std::launch::async, dismount, 1);
    ASSERT_TRUE(slow.AwaitStalledCall()) << "the forced dismount never reached the vault file";
    for (const uint32_t options : {0u, 1u}) {
        SCOPED_TRACE(options != 0 ? "forced" : "plain");
        auto second = std::async(std::launch::async, dismount, options);
        // It is answered while the first is still stuck; a second that went
        // on with the disk would wait for the file system as well.
        const bool answered =
            second.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(answered) << "the second dismount waits on the disk";
        if (!answered) {
            slow.Stall(false);
        }
        EXPECT_EQ(second.get(), StandinDiskInUse);
        EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the first dismount ended";
    }
    EXPECT_TRUE(fs::exists(standin->drivesDir() / "K")) << "the disk went under the first";
    slow.Stall(false);
    EXPECT_EQ(first.get(), StandinOk) << standin->Errors();
    EXPECT_EQ(IsDriveVault('K'), 0);
    EXPECT_FALSE(fs::exists(standin->drivesDir() / "K"));
}

// A vault check on a file that stalls is cut off within seconds with its own
// status and message, and its letter is free again at once.
TEST_F(SharedStandin, ACheckOfAStalledFileEndsInSecondsAndFreesItsLetter) {
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, nullptr));
    const std::u16string password = tv::test::U16(Password);
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    // The caller's own open answers; then the file system stops answering.
    const int file = open((stalling / "b.tv").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(file, 0);
    slow.Stall(true);
    auto request =
        NewMountRequest('M' - 'A', tv::test::TempDir::WidePath(stalling / "b.tv"), password);
    tv::test::StandinConnection connection(standin->socketPath());
    uint8_t head[8];
    tv::wire::PutLe32(head, IOCTL_VAULT_MOUNT);
    tv::wire::PutLe32(head + 4, sizeof(MountRequest));
    // Its close would send a flush that waits for the file system: it is
    // closed once the stall is over, whatever the test's end.
    struct AfterTheStall {
        StallingFileSystem& Slow;
        int Fd;
        ~AfterTheStall() {
            Slow.Stall(false);
            close(Fd);
        }
    } closer{slow, file};
    ASSERT_TRUE(tv::wire::SendWithFile(connection.fd(), head, sizeof(head), file));
    ASSERT_TRUE(tv::wire::SendAll(connection.fd(), request.get(), sizeof(MountRequest)));
    ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), head, sizeof(head)));
    ASSERT_TRUE(tv::wire::ReceiveAll(connection.fd(), request.get(), sizeof(MountRequest)));
    EXPECT_EQ(request->Status, StandinCheckTimedOut);
    EXPECT_NE(standin->Errors().find("the vault file did not answer within 5 s"), std::string::npos)
        << standin->Errors();
    EXPECT_EQ(IsDriveVault('M'), 0);
    const fs::path other = temp.file("other.tv");
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(other)), tv::test::W(password),
                         64 * 1024, 0),
              TV_CREATE_OK);
    EXPECT_EQ(
        MountDisk(tv::test::W(tv::test::TempDir::WidePath(other)), tv::test::W(password), 'M', 0),
        TV_MOUNT_OK)
        << standin->Errors();
    EXPECT_EQ(DismountDisk('M', 0), TV_DISMOUNT_OK);
}

// A plain dismount loses no write: a root writer that keeps reopening the
// drive file reaches the served disk or is refused (the node under the
// mount is a socket node, which no one can open), never a plain file that
// goes with the dismount.
TEST_F(SharedStandin, NoWriteGoesToTheDriveFileOnceItsMountIsGone) {
    const fs::path vault = temp.file("raced.tv");
    const std::u16string password = tv::test::U16(Password);
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                         64 * 1024, 0),
              TV_CREATE_OK);
    const fs::path served = standin->drivesDir() / "T";
    std::atomic<bool> done{false};
    std::atomic<int> lost{0};
    std::atomic<int> reached{0};
    std::thread writer([&] {
        const std::vector<uint8_t> block(512, 0x5A);
        while (!done) {
            const int fd = open(served.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            struct statfs where;
            const bool disk = fstatfs(fd, &where) == 0 && where.f_type == 0x65735546; // FUSE
            if (write(fd, block.data(), block.size()) == ssize_t(block.size())) {
                ++(disk ? reached : lost);
            }
            close(fd);
            usleep(2000); // room for the dismount, which waits for the file to be let go
        }
    });
    for (int round = 0; round < 7; ++round) {
        ASSERT_EQ(MountDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                            'T', 0),
                  TV_MOUNT_OK)
            << standin->Errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint32_t status = TV_DISMOUNT_REFUSED;
        for (int attempt = 0; attempt < 50 && status != TV_DISMOUNT_OK; ++attempt) {
            status = DismountDisk('T', 0); // refused while the writer holds the file
        }
        ASSERT_EQ(status, TV_DISMOUNT_OK);
    }
    done = true;
    writer.join();
    EXPECT_EQ(lost.load(), 0) << "writes answered by a file that is not the disk";
    EXPECT_GT(reached.load(), 0);
    EXPECT_FALSE(fs::exists(served));
}

// One vault, one writable view: neither a copy of a mounted vault nor the
// same file seen through a passthrough file system (another device and
// inode) mounts beside it; the refusal names the letter.
TEST_F(SharedStandin, ASecondViewOfAMountedVaultIsRefused) {
    const fs::path backing = temp.file("backing");
    const fs::path passthrough = temp.file("passthrough");
    fs::create_directories(backing);
    fs::create_directories(passthrough);
    const std::u16string password = tv::test::U16(Password);
    const fs::path vault = backing / "v.tv";
    ASSERT_EQ(CreateDisk(tv::test::W(tv::test::TempDir::WidePath(vault)), tv::test::W(password),
                         64 * 1024, 0),
              TV_CREATE_OK);
    fs::copy_file(vault, temp.file("copy.tv"));
    StallingFileSystem view(backing, passthrough); // never told to stall: a passthrough
    ASSERT_TRUE(view.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();
    ASSERT_EQ(MountAs(Root, socket, tv::test::TempDir::WidePath(vault), 'J' - 'A'), StandinOk)
        << standin->Errors();
    for (const fs::path& other : {passthrough / "v.tv", temp.file("copy.tv")}) {
        SCOPED_TRACE(other.string());
        EXPECT_EQ(MountAs(Root, socket, tv::test::TempDir::WidePath(other), 'K' - 'A'),
                  StandinAlreadyMounted);
        EXPECT_EQ(IsDriveVault('K'), 0);
    }
    EXPECT_NE(standin->Errors().find("refused a mount on K for uid 0: the same vault (the same "
                                     "file, or one with the same vault id and salt) is mounted "
                                     "on J"),
              std::string::npos)
        << standin->Errors();
    // Once it is dismounted, the copy mounts.
    EXPECT_EQ(DismountAs(Root, socket, 'J' - 'A'), StandinOk);
    EXPECT_EQ(MountAs(Root, socket, tv::test::TempDir::WidePath(temp.file("copy.tv")), 'K' - 'A'),
              StandinOk);
    EXPECT_EQ(DismountAs(Root, socket, 'K' - 'A'), StandinOk);
}

// A user's own raw client (not the library): it opens a file with the flags
// given, then, once told, sends one request carrying that descriptor on each
// of its connections and gives back the replies. It keeps its descriptor
// and its connections until Release, so that no close of its own reaches
// the file's file system before the stand-in's.
class HeldRequests {
  public:
    HeldRequests(const TestUser& user, const fs::path& socket, const fs::path& file, int flags,
                 uint32_t code, const std::vector<uint8_t>& bytes, int connections)
        : HeldRequests(user, socket, file, flags, code,
                       std::vector<std::vector<uint8_t>>(size_t(connections), bytes)) {}
    // One connection for each request.
    HeldRequests(const TestUser& user, const fs::path& socket, const fs::path& file, int flags,
                 uint32_t code, const std::vector<std::vector<uint8_t>>& requests)
        : count_(int(requests.size())) {
        int report[2], control[2];
        if (pipe(report) != 0 || pipe(control) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            close(control[1]);
            const std::vector<uint32_t> groups = {Group};
            if (!tv::test::BecomeUser(user, groups)) {
                _exit(126);
            }
            const int fd = open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
            const char opened = fd >= 0 ? 'o' : 'x';
            char go = 0;
            if (write(report[1], &opened, 1) != 1 || fd < 0 || read(control[0], &go, 1) != 1) {
                _exit(1);
            }
            std::vector<std::unique_ptr<tv::test::StandinConnection>> links;
            for (const std::vector<uint8_t>& bytes : requests) {
                links.push_back(std::make_unique<tv::test::StandinConnection>(socket));
                uint8_t head[8];
                tv::wire::PutLe32(head, code);
                tv::wire::PutLe32(head + 4, uint32_t(bytes.size()));
                if (links.back()->connected() &&
                    tv::wire::SendWithFile(links.back()->fd(), head, sizeof(head), fd)) {
                    tv::wire::SendAll(links.back()->fd(), bytes.data(), bytes.size());
                }
            }
            for (size_t i = 0; i < links.size(); ++i) {
                const auto& link = links[i];
                uint8_t head[8] = {};
                std::vector<uint8_t> reply(requests[i].size());
                const bool got = link->connected() &&
                                 tv::wire::ReceiveAll(link->fd(), head, sizeof(head)) &&
                                 tv::wire::ReceiveAll(link->fd(), reply.data(), reply.size());
                const uint32_t length = got ? uint32_t(reply.size()) : 0;
                [[maybe_unused]] ssize_t wrote = write(report[1], &length, sizeof(length));
                wrote = write(report[1], reply.data(), length);
            }
            [[maybe_unused]] const ssize_t held =
                read(control[0], &go, 1); // until the test lets go
            _exit(0);
        }
        close(report[1]);
        close(control[0]);
        report_ = report[0];
        control_ = control[1];
        char opened = 0;
        opened_ = read(report_, &opened, 1) == 1 && opened == 'o';
    }
    ~HeldRequests() { Release(); }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

    bool opened() const { return opened_; }
    void Send() {
        const char go = 1;
        [[maybe_unused]] ssize_t wrote = write(control_, &go, 1);
    }
    // Every connection's reply, in order (empty where none came), waiting
    // up to seconds in all.
    std::vector<std::vector<uint8_t>> Replies(int seconds) {
        std::vector<std::vector<uint8_t>> replies;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (int(replies.size()) < count_) {
            uint32_t length = 0;
            if (!ReadBefore(&length, sizeof(length), deadline)) {
                break;
            }
            std::vector<uint8_t> reply(length);
            if (!ReadBefore(reply.data(), length, deadline)) {
                break;
            }
            replies.push_back(reply);
        }
        return replies;
    }
    // The client ends; its descriptor and connections close. Its close of a
    // file whose file system stalls waits for that file system: it is then
    // waited for 2 s at most (the file system's clean-up lets it go).
    void Release() {
        if (pid_ <= 0) {
            return;
        }
        close(control_);
        close(report_);
        kill(pid_, SIGKILL);
        for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }

  private:
    bool ReadBefore(void* data, size_t length, std::chrono::steady_clock::time_point deadline) {
        uint8_t* bytes = static_cast<uint8_t*>(data);
        while (length > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd ready{report_, POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, int(left)) <= 0) {
                return false;
            }
            const ssize_t got = read(report_, bytes, length);
            if (got <= 0) {
                return false;
            }
            bytes += got;
            length -= size_t(got);
        }
        return true;
    }

    int count_;
    pid_t pid_ = -1;
    int report_ = -1;
    int control_ = -1;
    bool opened_ = false;
};

// The stand-in's children that have not been reaped yet, from /proc.
int ChildrenOf(pid_t parent) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream status(entry.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) {
                count += std::stoi(line.substr(5)) == parent ? 1 : 0;
                break;
            }
        }
    }
    return count;
}

// The process's descriptors of files under folder (the links' text alone).
int DescriptorsUnder(pid_t pid, const fs::path& folder) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        char target[4096];
        const ssize_t length = readlink(entry.path().c_str(), target, sizeof(target) - 1);
        if (length > 0 && std::string(target, size_t(length)).rfind(folder.string(), 0) == 0) {
            ++count;
        }
    }
    return count;
}

// Milliseconds the call took.
template <class Call> double Timed(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// A stalled flush costs its owner alone: while Bob's file, whose file system
// answers all but the flush, is let go of after his mount with a wrong
// password, Alice's requests are each answered within 1 s.
TEST_F(SharedStandin, AStalledFlushMakesNoOtherUserWait) {
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path alices = VaultOf(Alice, "a.tv");
    const fs::path socket = standin->socketPath();
    ASSERT_EQ(MountAs(Alice, socket, tv::test::TempDir::WidePath(alices), 'J' - 'A'), StandinOk)
        << standin->Errors();

    slow.StallFlushes(true);
    auto wrong = NewMountRequest('K' - 'A', tv::test::TempDir::WidePath(stalling / "b.tv"),
                                 tv::test::U16("not the password at all"));
    HeldRequests bob(Bob, socket, stalling / "b.tv", O_RDWR, IOCTL_VAULT_MOUNT, Bytes(*wrong), 1);
    ASSERT_TRUE(bob.opened());
    bob.Send();
    const auto replies = bob.Replies(60);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_GE(replies[0].size(), 4u);
    int32_t status = 0;
    std::memcpy(&status, replies[0].data(), 4);
    EXPECT_EQ(status, StandinWrongPassword);
    // Bob holds his own descriptor: the flush that waits is the stand-in's.
    for (int i = 0; i < 400 && !slow.FlushWaiting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(slow.FlushWaiting()) << "the stand-in let go of Bob's file without a flush";

    double slowest = 0;
    const std::u16string wide = tv::test::TempDir::WidePath(alices);
    std::vector<uint8_t> isVault(sizeof(DriveVaultQuery), 0);
    isVault[0] = 'J' - 'A';
    std::vector<uint8_t> which(sizeof(VaultFromDriveLetterQuery), 0);
    which[0] = 'J' - 'A';
    for (int round = 0; round < 3; ++round) {
        slowest = std::max(
            slowest, Timed([&] {
                EXPECT_EQ(CallAs(Alice, socket, IOCTL_VAULT_IS_DRIVE_VAULT, isVault).at(1), 1);
            }));
        slowest = std::max(slowest, Timed([&] {
                               EXPECT_EQ(StatusAs(Alice, socket, wide),
                                         std::make_pair(uint8_t(1), uint8_t('J' - 'A')));
                           }));
        slowest = std::max(
            slowest, Timed([&] {
                EXPECT_EQ(CallAs(Alice, socket, IOCTL_VAULT_FROM_DRIVE_LETTER, which).size(),
                          which.size());
            }));
    }
    EXPECT_LT(slowest, 1000.0) << "Alice waited for Bob's file system";
    // Her dismount and a mount again are not held either (key derivation
    // and a FUSE mount take their own time; the bound is wide).
    EXPECT_EQ(DismountAs(Alice, socket, 'J' - 'A'), StandinOk);
    EXPECT_EQ(MountAs(Alice, socket, wide, 'J' - 'A'), StandinOk) << standin->Errors();
    EXPECT_EQ(DismountAs(Alice, socket, 'J' - 'A'), StandinOk);
    slow.StallFlushes(false);
    bob.Release();
}

// A stop that ends in time whatever stalls: with Bob's mounted vault on a
// file system that no longer answers at all, and Bob's descriptors of a
// file whose flush stalls attached to 130 harmless queries, SIGTERM ends the
// process within --stop-wait plus 5 s, Bob's letter let go of (said).
TEST_F(SharedStandin, TheStopEndsInTimeWhateverStalls) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "each close of the 130 descriptors is a child made like a fork, and under the "
                    "thread sanitizer's runtime (its shadow memory copied too) each takes seconds: "
                    "the test's bounds cannot hold there";
#endif
#endif
    standin.reset();
    tv::test::StandinStart start;
    start.ServeDrives = true;
    // Within the 10 s the test's Stop gives it; a clean stop of a vault is
    // another test's.
    start.Arguments = {"--group", std::to_string(Group), "--stop-wait", "4"};
    standin.emplace(start);
    chmod(standin->dir().c_str(), 0755);
    const fs::path socket = standin->socketPath();

    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    tv::test::WriteFileBytes(backing / "other", std::vector<uint8_t>(100, 1));
    ASSERT_EQ(chown((backing / "other").c_str(), Bob.Uid, Bob.Gid), 0);
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(stalling / "b.tv"), 'K' - 'A'),
              StandinOk)
        << standin->Errors();

    std::vector<uint8_t> query(sizeof(DriveVaultQuery), 0);
    query[0] = 'K' - 'A';
    HeldRequests attached(Bob, socket, stalling / "other", O_RDONLY, IOCTL_VAULT_IS_DRIVE_VAULT,
                          query, 130);
    ASSERT_TRUE(attached.opened());
    slow.StallFlushes(true);
    attached.Send();
    const auto replies = attached.Replies(60);
    EXPECT_GE(replies.size(), 100u) << "the queries were not answered";
    slow.Stall(true); // and now nothing is answered at all

    // SIGTERM, and the wait for the end; the stall is lifted after 60 s at
    // the latest, so that a stop that waits for it still ends.
    std::atomic<bool> ended{false};
    double took = 0;
    int status = -1;
    std::thread stopper([&] {
        took = Timed([&] { status = standin->Stop(); }) / 1000.0;
        ended = true;
    });
    for (int i = 0; i < 1200 && !ended; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    slow.Stall(false);
    slow.StallFlushes(false);
    stopper.join();
    attached.Release();
    EXPECT_LE(took, 9.0) << "the stop took longer than --stop-wait plus 5 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string errors = standin->Errors();
    EXPECT_NE(errors.find("the vault on K did not dismount in time"), std::string::npos) << errors;
}

// What stalled checks leave is bounded and comes back: 24 mounts of Bob's
// file at once, while its file system answers nothing, are each refused as
// checks that did not answer; the stand-in keeps at most its bound of
// children for them (and says when it refuses for the bound), and once the
// file system answers, every child and every descriptor of that file is
// gone within 10 s.
TEST_F(SharedStandin, StalledChecksAreBoundedAndReclaimed) {
    standin.reset();
    tv::test::StandinStart start;
    start.ServeDrives = true;
    start.Arguments = {"--group", std::to_string(Group), "--letters-per-user", "0"};
    standin.emplace(start);
    chmod(standin->dir().c_str(), 0755);
    const fs::path backing = temp.file("backing");
    const fs::path stalling = temp.file("stalling");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, stalling, &Bob));
    StallingFileSystem slow(backing, stalling);
    ASSERT_TRUE(slow.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();
    std::vector<std::vector<uint8_t>> mounts;
    for (uint8_t letter = 0; letter < 24; ++letter) {
        mounts.push_back(Bytes(*NewMountRequest(
            letter, tv::test::TempDir::WidePath(stalling / "b.tv"), tv::test::U16(Password))));
    }
    HeldRequests bob(Bob, socket, stalling / "b.tv", O_RDWR, IOCTL_VAULT_MOUNT, mounts);
    ASSERT_TRUE(bob.opened());
    slow.Stall(true);
    bob.Send();
    const auto replies = bob.Replies(120);
    ASSERT_EQ(replies.size(), 24u);
    for (const auto& reply : replies) {
        ASSERT_GE(reply.size(), 4u);
        int32_t status = 0;
        std::memcpy(&status, reply.data(), 4);
        EXPECT_EQ(status, StandinCheckTimedOut);
    }
    const int stuck = ChildrenOf(standin->pid());
    EXPECT_LE(stuck, 16) << "more children than the bound";
    EXPECT_NE(standin->Errors().find("requests stuck on files that do not answer, as many as one "
                                     "user may"),
              std::string::npos)
        << standin->Errors();

    slow.Stall(false);
    const auto answered = std::chrono::steady_clock::now();
    while ((ChildrenOf(standin->pid()) > 0 || DescriptorsUnder(standin->pid(), stalling) > 0) &&
           std::chrono::steady_clock::now() - answered < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
    EXPECT_EQ(ChildrenOf(standin->pid()), 0);
    EXPECT_EQ(DescriptorsUnder(standin->pid(), stalling), 0);
    EXPECT_LE(took, 10.0) << "what the stall held came back late";
    bob.Release();
    // Bob's bound is free again: his vault mounts.
    EXPECT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(stalling / "b.tv"), 'M' - 'A'),
              StandinOk)
        << standin->Errors();
    EXPECT_EQ(DismountAs(Bob, socket, 'M' - 'A'), StandinOk);
}

// One vault, one view, by its key: Bob mounts his vault, edits its vault id
// in the mounted file, and mounts the same file again through a passthrough
// file system (another device and inode, another vault id): refused as the
// same vault, the line naming its letter; an edited copy is refused too.
TEST_F(SharedStandin, AnEditedTwinOfAMountedVaultIsRefused) {
    const fs::path backing = temp.file("backing");
    const fs::path passthrough = temp.file("passthrough");
    ASSERT_NO_FATAL_FAILURE(MakeVaultToStall(backing, passthrough, &Bob));
    StallingFileSystem view(backing, passthrough); // never told to stall
    ASSERT_TRUE(view.up()) << "python3-fusepy is needed (scripts/setup.sh installs it)";
    const fs::path socket = standin->socketPath();
    ASSERT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(backing / "b.tv"), 'J' - 'A'),
              StandinOk)
        << standin->Errors();
    const auto edit = [](const fs::path& file) {
        const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        const char changed[] = "ZZZZ";
        const bool done = fd >= 0 && pwrite(fd, changed, 4, 17 + 2) == 4 && fsync(fd) == 0;
        if (fd >= 0) {
            close(fd);
        }
        return done;
    };
    fs::copy_file(backing / "b.tv", backing / "copy.tv");
    ASSERT_EQ(chown((backing / "copy.tv").c_str(), Bob.Uid, Bob.Gid), 0);
    ASSERT_TRUE(edit(backing / "b.tv"));
    ASSERT_TRUE(edit(backing / "copy.tv"));
    for (const fs::path& twin : {passthrough / "b.tv", backing / "copy.tv"}) {
        SCOPED_TRACE(twin.string());
        EXPECT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(twin), 'K' - 'A'),
                  StandinAlreadyMounted);
        EXPECT_EQ(IsDriveVault('K'), 0);
    }
    EXPECT_NE(standin->Errors().find("refused the mount of " + (backing / "copy.tv").string() +
                                     " on K for uid " + std::to_string(Bob.Uid) +
                                     ": the same vault (its key) is mounted on J"),
              std::string::npos)
        << standin->Errors();
    EXPECT_EQ(DismountAs(Bob, socket, 'J' - 'A'), StandinOk);
    EXPECT_EQ(MountAs(Bob, socket, tv::test::TempDir::WidePath(backing / "copy.tv"), 'K' - 'A'),
              StandinOk);
    EXPECT_EQ(DismountAs(Bob, socket, 'K' - 'A'), StandinOk);
}

// A status query needs read access: with only search permission on the
// folders, Bob's O_PATH descriptor of Alice's 0600 vault is told "not
// mounted"; so is Alice's own O_PATH descriptor, and her readable one is
// told the letter.
TEST_F(SharedStandin, AStatusQueryWithoutReadAccessAnswersNotMounted) {
    const fs::path home = temp.file("searchable");
    fs::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), Alice.Uid, Alice.Gid), 0);
    chmod(home.c_str(), 0711);
    const fs::path vault = home / "a.tv";
    const Ran made =
        Tool(Alice, true,
             {"create", vault.string(), "--size", "1M", "--filesystem", "none", "--password-stdin"},
             Password + "\n");
    ASSERT_EQ(made.Exit, 0) << made.Err;
    chmod(vault.c_str(), 0600);
    const fs::path socket = standin->socketPath();
    const std::u16string wide = tv::test::TempDir::WidePath(vault);
    ASSERT_EQ(MountAs(Alice, socket, wide, 'J' - 'A'), StandinOk) << standin->Errors();

    auto query = std::make_unique<VaultFileStatusQuery>();
    std::memset(query.get(), 0, sizeof(*query));
    query->PathLength = uint16_t(wide.size() * 2);
    std::memcpy(query->Path, wide.data(), wide.size() * 2);
    struct Case {
        TestUser User;
        int Flags;
        uint8_t Mounted;
    };
    for (const Case& row : {Case{Bob, O_PATH, 0}, Case{Alice, O_PATH, 0}, Case{Alice, O_RDONLY, 1},
                            Case{Alice, O_WRONLY, 0}}) {
        SCOPED_TRACE(std::to_string(row.User.Uid) + " flags " + std::to_string(row.Flags));
        HeldRequests asked(row.User, socket, vault, row.Flags, IOCTL_VAULT_FILE_STATUS,
                           Bytes(*query), 1);
        ASSERT_TRUE(asked.opened());
        asked.Send();
        const auto replies = asked.Replies(30);
        ASSERT_EQ(replies.size(), 1u);
        ASSERT_GE(replies[0].size(), 2u);
        EXPECT_EQ(replies[0][1], row.Mounted);
        EXPECT_EQ(replies[0][0], row.Mounted != 0 ? 'J' - 'A' : 0);
    }
    // And through the library: Bob cannot read the file, so he is not told.
    EXPECT_EQ(StatusAs(Bob, socket, wide).first, 0);
    EXPECT_EQ(StatusAs(Alice, socket, wide), std::make_pair(uint8_t(1), uint8_t('J' - 'A')));
    EXPECT_EQ(DismountAs(Alice, socket, 'J' - 'A'), StandinOk);
}

// The shipped stand-in, started as its service starts it, obeys no test control.
TEST(ShippedStandin, RefusesEveryTestControl) {
    tv::test::StandinStart start;
    start.Binary = TV_STANDIN_SHIPPED_BINARY;
    start.Arguments = {"--foreground"};
    tv::test::StandinProcess shipped(start);
    for (uint32_t code :
         {IOCTL_STANDIN_FAIL_NEXT, IOCTL_STANDIN_SET_STATUS, IOCTL_STANDIN_SET_REPLY_BYTE,
          IOCTL_STANDIN_READ_COUNTERS, IOCTL_STANDIN_RESET, IOCTL_STANDIN_LAST_REQUEST}) {
        std::vector<uint8_t> bytes(sizeof(StandinLastRequest) + sizeof(MountRequest), 0);
        EXPECT_FALSE(shipped.Control(code, bytes)) << std::hex << code;
    }
    // And it takes no test option.
    start.Arguments = {"--record-requests"};
    EXPECT_THROW(tv::test::StandinProcess{start}, std::runtime_error);
}

} // namespace
