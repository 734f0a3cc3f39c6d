// Windows only: the path forms and file states that exist only on Windows,
// through every export that takes a path, as one table. Reserved device
// names, a file stream, trailing dots and spaces, the \\?\ long forms, a
// drive-relative path, a UNC path, a path of 32,767 code units, a read-only
// file, a folder and a file another process holds without sharing. Each row
// gives the status and what the test folder holds afterwards: nothing made
// on a device or beside the vault, nothing lost.
#include "support/process/helper_process.h"
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/decode/vault_file.h"

#include "api/driver.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace tv::test;
namespace fs = std::filesystem;

namespace {

const std::u16string Good = U16("hostile good password"), Other = U16("another good password");
constexpr uint64_t Disk = 2048;
constexpr char Letter = 'W';

// What the test folder holds afterwards.
enum class Left {
    Same,      // every file as it was, nothing added
    NewVault,  // as it was, and new.tv beside it, a vault that opens with Good
    Rewrapped, // as it was, but v.tv opens with Other (only its key block changed)
};

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

Snapshot Take(const fs::path& folder) {
    Snapshot s;
    for (const auto& entry : fs::directory_iterator(folder)) {
        s[entry.path().filename().string()] =
            entry.is_regular_file() ? ReadFileBytes(entry.path()) : std::vector<uint8_t>{};
    }
    return s;
}

class HostileWindowsInput : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        ASSERT_EQ(CreateDisk(W(vault_), W(Good), Disk, 0), TV_CREATE_OK);
        original_ = ReadFileBytes(dir_.file("v.tv"));
        WriteFileBytes(dir_.file("ro.tv"), original_);
        ASSERT_TRUE(SetFileAttributesW(W(dir_.widePath("ro.tv")), FILE_ATTRIBUTE_READONLY));
        fs::create_directory(dir_.file("folder"));
        // Drive-relative paths name files in the drive's current folder.
        ASSERT_TRUE(SetCurrentDirectoryW(W(dir_.widePath(""))));
    }
    void TearDown() override {
        SetCurrentDirectoryW(L"C:\\");
        SetFileAttributesW(W(dir_.widePath("ro.tv")), FILE_ATTRIBUTE_NORMAL);
        DismountDisk(Letter, 1);
        CloseDriverDevice();
    }
    // Puts the folder back as `s` holds it: what a row made goes, what it
    // changed is written back (a read-only file through its attribute).
    void Restore(const Snapshot& s) {
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            const std::string name = entry.path().filename().string();
            if (s.count(name) == 0) {
                fs::remove_all(entry.path());
            }
        }
        for (const auto& [name, bytes] : s) {
            const fs::path p = dir_.file(name);
            if (fs::is_regular_file(p) && ReadFileBytes(p) != bytes) {
                const DWORD attributes = GetFileAttributesW(p.c_str());
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                WriteFileBytes(p, bytes);
                SetFileAttributesW(p.c_str(), attributes);
            }
        }
    }

    StandinDriver driver_;
    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_;
};

} // namespace

TEST_F(HostileWindowsInput, EveryPathExportAnswersItsDocumentedStatus) {
    const std::u16string folder = TempDir::WidePath(dir_.path());
    const std::u16string drive = folder.substr(0, 2); // "C:"
    const std::u16string v = vault_, n = dir_.widePath("new.tv"), ro = dir_.widePath("ro.tv"),
                         sub = dir_.widePath("folder"), con = u"CON", nul = u"NUL", com1 = u"COM1",
                         devNul = u"\\\\.\\NUL", stream = v + u":stream",
                         newStream = n + u":stream", mainStream = n + u"::$DATA", dot = v + u".",
                         space = v + u" ", newDot = n + u".", longForm = u"\\\\?\\" + v,
                         longFormDot = u"\\\\?\\" + v + u".", newLongForm = u"\\\\?\\" + n,
                         relative = drive + u"v.tv", newRelative = drive + u"new.tv",
                         unc = u"\\\\tarnvault-no-such-host.invalid\\share\\v.tv",
                         longUnc = u"\\\\?\\UNC\\tarnvault-no-such-host.invalid\\share\\v.tv";
    // 32,767 code units: the \\?\ form's limit, in folders of 200 units each.
    std::u16string longest = u"\\\\?\\" + folder;
    while (longest.size() < 32767) {
        longest += u'\\';
        longest += Repeat(u'a', std::min<size_t>(200, 32767 - longest.size()));
    }
    longest.resize(32767);
    uint64_t size = 0;
    uint8_t mounted = 0;
    char on = 0;

    // Mounts, then dismounts at once: the status of the mount.
    auto mountAndBack = [&](const std::u16string& path) {
        const uint32_t s = MountDisk(W(path), W(Good), Letter, 0);
        if (s == 0) {
            EXPECT_EQ(DismountDisk(Letter, 0), TV_DISMOUNT_OK);
        }
        return s;
    };
    // Runs call while another process holds v.tv open for reading, sharing nothing.
    auto whileHeld = [&](const std::function<uint32_t()>& call) {
        HelperProcess holder(TV_SHARE_HOLDER, {"hold", dir_.file("v.tv").string(),
                                               std::to_string(GENERIC_READ), "0"});
        EXPECT_EQ(holder.ReadLine(), "opened");
        return call();
    };
    // Runs call on the path of a named pipe whose server this process holds;
    // whatever reaches the server is a failure.
    auto toPipe = [&](const std::function<uint32_t(const std::u16string&)>& call) {
        const std::u16string pipe = u"\\\\.\\pipe\\tarnvault-hostile-test";
        HANDLE server = CreateNamedPipeW(W(pipe), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                         1, 4096, 4096, 0, nullptr);
        EXPECT_NE(server, INVALID_HANDLE_VALUE);
        const uint32_t s = call(pipe);
        DWORD waiting = 0;
        if (PeekNamedPipe(server, nullptr, 0, nullptr, &waiting, nullptr)) {
            EXPECT_EQ(waiting, 0u) << "the pipe's server was sent " << waiting << " bytes";
        }
        CloseHandle(server);
        return s;
    };
    auto isVault = [&](const std::u16string& p) {
        return uint32_t(IsFileVault(W(p), nullptr, nullptr, &size));
    };
    auto driveSize = [&](const std::u16string& p) {
        return uint32_t(GetVaultDriveSize(W(p), &size));
    };
    auto status = [&](const std::u16string& p) { return GetVaultFileStatus(W(p), &mounted, &on); };
    auto change = [&](const std::u16string& p) {
        return ChangeVaultPassword(W(p), W(Good), W(Other));
    };
    auto create = [&](const std::u16string& p) { return CreateDisk(W(p), W(Good), Disk, 0); };

    struct Case {
        std::string what;
        std::function<uint32_t()> call;
        uint32_t status;
        Left left = Left::Same;
        uint32_t orStatus = ~0u; // a second right answer, where the row says why
    };
    const std::vector<Case> cases = {
        // Reserved device names: never a vault, and nothing is made on them.
        {"IsFileVault CON", [&] { return isVault(con); }, 0},
        {"IsFileVault NUL", [&] { return isVault(nul); }, 0},
        {"IsFileVault COM1", [&] { return isVault(com1); }, 0},
        {"IsFileVault \\\\.\\NUL", [&] { return isVault(devNul); }, 0},
        {"GetVaultDriveSize NUL", [&] { return driveSize(nul); }, 0},
        {"GetVaultFileStatus CON", [&] { return status(con); }, 4},
        {"GetVaultFileStatus NUL", [&] { return status(nul); }, 4},
        // CON opens only where the process has a console: 4 without one, 6 with one.
        {"MountDisk CON", [&] { return mountAndBack(con); }, 4, Left::Same, 6},
        {"MountDisk NUL", [&] { return mountAndBack(nul); }, 6},
        {"MountDisk COM1", [&] { return mountAndBack(com1); }, 6, Left::Same, 4},
        {"MountDisk \\\\.\\NUL", [&] { return mountAndBack(devNul); }, 6},
        {"ChangeVaultPassword CON", [&] { return change(con); }, 1},
        {"ChangeVaultPassword NUL", [&] { return change(nul); }, 1},
        {"ChangeVaultPassword COM1", [&] { return change(com1); }, 1},
        {"CreateDisk CON", [&] { return create(con); }, 7},
        {"CreateDisk NUL", [&] { return create(nul); }, 7},
        {"CreateDisk COM1", [&] { return create(com1); }, 7},
        {"CreateDisk \\\\.\\NUL", [&] { return create(devNul); }, 7},
        // A named pipe is no file either: its server is sent nothing.
        {"CreateDisk on a named pipe",
         [&] { return toPipe([&](const std::u16string& p) { return create(p); }); }, 7},
        {"MountDisk on a named pipe",
         [&] { return toPipe([&](const std::u16string& p) { return mountAndBack(p); }); }, 6},

        // A file stream: reading exports take the name as given (a stream
        // that isn't there is a missing file); creation refuses every stream
        // name, so that no vault is hidden in another file's stream. Wine
        // keeps no streams (it would make a file named v.tv:stream where
        // Windows makes a stream of v.tv, "File Streams" in the Win32
        // documentation), so these rows hold under both.
        {"IsFileVault v.tv:stream", [&] { return isVault(stream); }, 0},
        {"MountDisk v.tv:stream", [&] { return mountAndBack(stream); }, 4},
        {"GetVaultFileStatus v.tv:stream", [&] { return status(stream); }, 4},
        {"ChangeVaultPassword v.tv:stream", [&] { return change(stream); }, 1},
        {"CreateDisk v.tv:stream", [&] { return create(stream); }, 7},
        {"CreateDisk new.tv:stream", [&] { return create(newStream); }, 7},
        {"CreateDisk new.tv::$DATA", [&] { return create(mainStream); }, 7},

        // Trailing dots and spaces are dropped by Windows: v.tv. is v.tv.
        {"IsFileVault v.tv.", [&] { return isVault(dot); }, 1},
        {"IsFileVault v.tv (trailing space)", [&] { return isVault(space); }, 1},
        {"GetVaultDriveSize v.tv.", [&] { return driveSize(dot); }, 1},
        {"GetVaultFileStatus v.tv.", [&] { return status(dot); }, 0},
        // The driver opens the path as it stands, as an NT path: it finds no
        // v.tv. and refuses, though the library found the vault.
        {"MountDisk v.tv.", [&] { return mountAndBack(dot); }, 1},
        {"MountDisk v.tv (trailing space)", [&] { return mountAndBack(space); }, 1},
        {"ChangeVaultPassword v.tv.", [&] { return change(dot); }, 0, Left::Rewrapped},
        {"CreateDisk v.tv. over v.tv", [&] { return create(dot); }, 7},
        {"CreateDisk v.tv (trailing space) over v.tv", [&] { return create(space); }, 7},
        {"CreateDisk new.tv.", [&] { return create(newDot); }, 0, Left::NewVault},

        // The long form: the path as it stands, with no dots or spaces dropped.
        {"IsFileVault \\\\?\\ form", [&] { return isVault(longForm); }, 1},
        {"MountDisk \\\\?\\ form", [&] { return mountAndBack(longForm); }, 0},
        {"ChangeVaultPassword \\\\?\\ form", [&] { return change(longForm); }, 0, Left::Rewrapped},
        {"CreateDisk \\\\?\\ form over v.tv", [&] { return create(longForm); }, 7},
        {"CreateDisk \\\\?\\ form", [&] { return create(newLongForm); }, 0, Left::NewVault},
        {"IsFileVault \\\\?\\ form with a trailing dot", [&] { return isVault(longFormDot); }, 0},
        {"MountDisk \\\\?\\ form with a trailing dot", [&] { return mountAndBack(longFormDot); },
         4},

        // Drive-relative: the drive's current folder, here the test folder.
        {"IsFileVault drive-relative", [&] { return isVault(relative); }, 1},
        {"GetVaultFileStatus drive-relative", [&] { return status(relative); }, 0},
        // The driver has no current folder to resolve it against: refused.
        {"MountDisk drive-relative", [&] { return mountAndBack(relative); }, 1},
        {"ChangeVaultPassword drive-relative", [&] { return change(relative); }, 0,
         Left::Rewrapped},
        {"CreateDisk drive-relative", [&] { return create(newRelative); }, 0, Left::NewVault},

        // UNC paths to a server that cannot exist: a missing file.
        {"IsFileVault UNC", [&] { return isVault(unc); }, 0},
        {"MountDisk UNC", [&] { return mountAndBack(unc); }, 4},
        {"ChangeVaultPassword UNC", [&] { return change(unc); }, 1},
        {"CreateDisk UNC", [&] { return create(unc); }, 7},
        {"IsFileVault \\\\?\\UNC form", [&] { return isVault(longUnc); }, 0},
        {"CreateDisk \\\\?\\UNC form", [&] { return create(longUnc); }, 7},

        // 32,767 code units: past the library's limit where it has one.
        {"IsFileVault 32767 units", [&] { return isVault(longest); }, 0},
        {"GetVaultDriveSize 32767 units", [&] { return driveSize(longest); }, 0},
        {"GetVaultFileStatus 32767 units", [&] { return status(longest); }, 8},
        {"MountDisk 32767 units", [&] { return mountAndBack(longest); }, 11},
        {"ChangeVaultPassword 32767 units", [&] { return change(longest); }, 1},
        {"CreateDisk 32767 units", [&] { return create(longest); }, 11},

        // A read-only file is read, never written.
        {"IsFileVault read-only", [&] { return isVault(ro); }, 1},
        {"MountDisk read-only", [&] { return mountAndBack(ro); }, 0},
        {"CreateDisk over read-only", [&] { return create(ro); }, 7},

        // A folder is no file.
        {"IsFileVault folder", [&] { return isVault(sub); }, 0},
        {"GetVaultFileStatus folder", [&] { return status(sub); }, 4},
        {"MountDisk folder", [&] { return mountAndBack(sub); }, 4},
        {"ChangeVaultPassword folder", [&] { return change(sub); }, 1},
        {"CreateDisk folder", [&] { return create(sub); }, 7},

        // Another process holds v.tv for reading and shares nothing.
        {"IsFileVault held", [&] { return whileHeld([&] { return isVault(v); }); }, 0},
        {"GetVaultDriveSize held", [&] { return whileHeld([&] { return driveSize(v); }); }, 0},
        {"GetVaultFileStatus held", [&] { return whileHeld([&] { return status(v); }); }, 4},
        {"MountDisk held", [&] { return whileHeld([&] { return mountAndBack(v); }); }, 4},
        {"ChangeVaultPassword held", [&] { return whileHeld([&] { return change(v); }); }, 1},
        {"CreateDisk held", [&] { return whileHeld([&] { return create(v); }); }, 7},
    };

    const Snapshot baseline = Take(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CloseDriverDevice();
        ASSERT_TRUE(driver_.Reset());

        const uint32_t got = c.call();
        EXPECT_TRUE(got == c.status || got == c.orStatus)
            << c.what << ": status " << got << ", documented " << c.status;

        auto counters = driver_.Counters();
        ASSERT_TRUE(counters);
        EXPECT_EQ(counters->SuccessfulMounts, counters->SuccessfulDismounts)
            << "a letter was left mounted";
        Snapshot after = Take(dir_.path());
        if (c.left == Left::NewVault && after.count("new.tv") == 1) {
            EXPECT_TRUE(OpensWith(after["new.tv"], Good));
            EXPECT_EQ(after["new.tv"].size(), Disk + 512);
            after.erase("new.tv");
        } else if (c.left == Left::NewVault) {
            ADD_FAILURE() << c.what << ": no new.tv";
        }
        if (c.left == Left::Rewrapped) {
            EXPECT_EQ(after["v.tv"], Rewrapped(original_, Good, Other)) << c.what;
            after["v.tv"] = original_;
        }
        // Then back to the baseline for the next row.
        for (const auto& [name, bytes] : after) {
            const auto was = baseline.find(name);
            if (was == baseline.end()) {
                ADD_FAILURE() << c.what << ": made " << name << " (" << bytes.size() << " bytes)";
            } else if (was->second != bytes) {
                ADD_FAILURE() << c.what << ": changed " << name;
            }
        }
        for (const auto& [name, bytes] : baseline) {
            if (after.count(name) == 0) {
                ADD_FAILURE() << c.what << ": lost " << name;
            }
        }
        Restore(baseline);
    }
}

// Windows refuses to open a file with the read-only attribute for writing,
// so a password change is refused (4) and the file stays as it was. Wine run
// as root opens it all the same: root passes the Unix permissions that stand
// for the attribute there.
TEST_F(HostileWindowsInput, ReadOnlyFileIsNeverWritten) {
    const std::u16string ro = dir_.widePath("ro.tv");
    HANDLE probe = CreateFileW(W(ro), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        GTEST_SKIP() << "this system opens a read-only file for writing (Wine run as root); "
                        "Windows refuses it (FILE_ATTRIBUTE_READONLY)";
    }
    EXPECT_EQ(ChangeVaultPassword(W(ro), W(Good), W(Other)), TV_CHANGE_CANNOT_OPEN);
    EXPECT_EQ(ReadFileBytes(dir_.file("ro.tv")), original_);
}
