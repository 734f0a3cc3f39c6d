// Hostile input through every export, as one table: null pointers wherever
// a caller may pass them, empty strings, unpaired surrogates, paths and
// passwords at and past their limits, bad drive letters, extreme disk sizes,
// folders, devices, a FIFO, a vault cut by one byte, a file system that fills
// up during creation, a write-back cut short by the file size limit and a
// read-only file system. Each row gives the status and the state of the file
// it aims at afterwards.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/decode/vault_file.h"

#include "api/driver.h"
#include "platform/posix/test_controls.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tv::test;
namespace fs = std::filesystem;

namespace {

// Password of the vault that SetUp builds and of the one on the read-only file system. Rows that
// expect Left::Vault or Left::HeaderZeros may point at it through opensWith, so it has to outlive
// the table.
const std::u16string Good = U16("hostile good password");
// Four 512-byte sectors, so a vault of this size is 2048 + 512 = 2560 bytes long. It has to stay a
// multiple of 512 and at least 1024: the CreateDisk rows show 1000 and 512 refused with status 6
// and 1024 accepted.
constexpr uint64_t Disk = 2048;
// An accepted letter whose lower-case form 'h' is itself a refused input in several rows. Rows
// that need a letter with nothing mounted use 'Q' instead, so the two don't meet.
constexpr char Letter = 'H';

// What the aimed-at file is afterwards.
enum class Left {
    Nothing,     // the row aims at no file
    Untouched,   // exactly as before the call (or still absent)
    Absent,      // no file
    Empty,       // a file of length 0
    Vault,       // a complete vault that opens with the row's password
    HeaderZeros, // full length, a header that opens, unwritten sectors zero
};

// Runs call in a child process with the file size limit at `limit` bytes
// and SIGXFSZ ignored, and gives its status back through the exit code.
uint32_t InChildWithFileSizeLimit(rlim_t limit, const std::function<uint32_t()>& call) {
    CloseDriverDevice(); // the child opens a connection of its own
    // The limit is set in a forked copy because it holds for a whole process and an unprivileged
    // process can't raise a hard limit again. The test process still has to write full-size files
    // for the rows that follow.
    pid_t child = fork();
    if (child == 0) {
        // By default SIGXFSZ kills the process at the first write past the limit. When it is
        // ignored, the write fails with an error instead, which is the path these rows want the
        // export to take.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered. The limit counts from the start of the file and
        // also holds for writes inside an existing longer file: with 170, a write of 100 bytes at
        // offset 100 stops after 70. With 1024, a 2560-byte vault can't reach its length.
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        // _exit skips static destructors, exit handlers and the flushing of stdio buffers, so the
        // child neither tears down the fixture nor prints the parent's buffered output twice. An
        // exit code carries 8 bits, which is enough for the statuses expected here (8 and 14); a
        // status of 256 would come back as 0.
        _exit(int(call()));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal gives 0xDEAD. No exit code can equal that, as they stop at 255, so
    // a crash can't pass for a status.
    return WIFEXITED(status) ? uint32_t(WEXITSTATUS(status)) : 0xDEAD;
}

// Builds one folder with a good vault, damaged copies of it, and objects that aren't regular
// files, then gives the test two optional tmpfs mounts. The table shares all of this, so the loop
// in the test has to restore whatever a row may change.
class HostileInput : public ::testing::Test {
  protected:
    // The order matters: the good vault comes first because the cut and longer files are derived
    // from its bytes. A failed ASSERT here ends SetUp and skips the test body, but TearDown still
    // runs.
    void SetUp() override {
        // The driver connection and the test controls belong to the process and not to this
        // fixture, so both are put back to a known state before the first export is called.
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
        ASSERT_EQ(CreateDisk(W(vault_), W(Good), Disk, 0), TV_CREATE_OK);
        // The reference copy. The loop writes these bytes back to v.tv before each row that runs,
        // and the two damaged copies below are made from them.
        original_ = ReadFileBytes(dir_.file("v.tv"));
        // Drops the last byte, 2560 to 2559, while the header still states a disk of 2048. Header
        // and password stay good, so a refusal can only come from the length.
        std::vector<uint8_t> cut(original_.begin(), original_.end() - 1);
        WriteFileBytes(dir_.file("cut.tv"), cut);
        std::vector<uint8_t> longer = original_;
        // The opposite of the cut file: 2561 bytes with an intact header. Together the two show
        // that recognition wants the exact length and not just enough bytes.
        longer.push_back(0);
        WriteFileBytes(dir_.file("longer.tv"), longer);
        // As long as the real vault (2048 + 512 = 2560), so that it is refused for its content and
        // not for its length.
        WriteFileBytes(dir_.file("plain"), std::vector<uint8_t>(2560, 7));
        // Vault-shaped files whose DiskSize is at the edges: 0 (recognition
        // doesn't test the minimum), 2^63 - 512 in a small file, and 2^64 - 1
        // in a 511-byte file, where DiskSize + 512 would wrap to the length.
        WriteFileBytes(dir_.file("size0.tv"), Shaped(0, 512));
        // Here DiskSize + 512 is exactly 2^63, one more than the largest signed 64-bit value, so a
        // signed length calculation would turn negative. The file has 1024 bytes, which can't
        // match either way.
        WriteFileBytes(dir_.file("size63.tv"), Shaped((uint64_t(1) << 63) - 512, 1024));
        // In 64 bits (2^64 - 1) + 512 comes to 511, the length of this file. A test that compares
        // the wrapped sum with the length would accept it.
        WriteFileBytes(dir_.file("wraps.tv"), Shaped(~uint64_t(0), 511));
        fs::create_directory(dir_.file("folder"));
        // Nothing in the test opens the other end. A plain blocking open for reading would wait
        // for a writer without end, so an export that did this would hang the FIFO rows instead of
        // failing them.
        ASSERT_EQ(mkfifo(dir_.file("fifo").c_str(), 0600), 0);

        // A small file system that fills up, and a read-only one holding a
        // vault, where this machine lets the test mount them.
        fs::create_directory(dir_.file("small"));
        fs::create_directory(dir_.file("ro"));
        // Mounting needs privileges that a test run may not have. A failure is kept as a flag, and
        // the rows that depend on it are skipped and counted, not failed. The 64 KiB are far below
        // the 1 MiB vault that one row tries to create here.
        smallMounted_ =
            mount("tmpfs", dir_.file("small").c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        roMounted_ = mount("tmpfs", dir_.file("ro").c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
        if (roMounted_) {
            // The vault has to be created while the file system is still writable; the remount
            // below then freezes it with the file in place.
            ASSERT_EQ(CreateDisk(W(TempDir::WidePath(dir_.file("ro") / "v.tv")), W(Good), Disk, 0),
                      TV_CREATE_OK);
            // MS_REMOUNT changes the flags of the existing mount and keeps its files. If it fails,
            // the flag goes back to false and the read-only rows are skipped, because on a
            // writable mount they would give other statuses.
            roMounted_ = mount("tmpfs", dir_.file("ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                               "size=64k,mode=0700") == 0;
            roOriginal_ = ReadFileBytes(dir_.file("ro") / "v.tv");
        }
    }
    // Runs before the members are destroyed, which matters for dir_: a folder that is still a
    // mount point can't be removed.
    void TearDown() override {
        tv::testcontrols::ResetControls();
        CloseDriverDevice();
        for (const char* m : {"small", "ro"}) {
            // Called for both folders whatever the flags say, as a failed remount leaves a
            // writable tmpfs behind with roMounted_ false. On a folder that isn't a mount point
            // the call just fails, and the result is ignored. MNT_DETACH lets the unmount go
            // through even if a file on it is still open.
            umount2(dir_.file(m).c_str(), MNT_DETACH);
        }
    }

    // Makes a file whose stated disk size and real length are chosen independently, so that they
    // can contradict each other.
    static std::vector<uint8_t> Shaped(uint64_t diskSize, size_t length) {
        std::vector<uint8_t> bytes = VaultShapedFile(0);
        // DiskSize takes bytes 9 to 16 of the header, little-endian. If the header layout changes,
        // this offset has to change too, or the edge-case files are refused for another reason
        // than the one their rows name.
        PutLe64(bytes.data() + 9, diskSize);
        // Cuts or pads with zeros to the wanted length. This has to come after the size is
        // written, and the length must stay at 17 or more for the field to survive.
        bytes.resize(length, 0);
        return bytes;
    }
    // A path of exactly `units` UTF-16 code units inside the test folder.
    std::u16string PathOfUnits(size_t units) const {
        // Fills up with one long file name: if the folder and slash take 21 units, 15999 needs
        // 15978 letters. units must not be below the prefix, or the unsigned subtraction wraps.
        // Such a name is far past what a file system accepts, so 15999 units fail in the file
        // system, while 16000 hit the exports' own limit; CreateDisk gives 7 and 11 for the two.
        std::u16string p = TempDir::WidePath(dir_.path()) + u"/";
        p += Repeat(u'a', units - p.size());
        return p;
    }

    StandinDriver driver_;
    TempDir dir_;
    // Initialized from dir_, so it has to stay declared after it: members are built in the order
    // of their declaration.
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_, roOriginal_;
    // Set by SetUp and read when the loop decides which rows to skip.
    bool smallMounted_ = false, roMounted_ = false;
};

} // namespace

// Each row that runs goes through the same steps: restore the files, fill the out-values with a
// pattern, record the target, make the call, then check the status, the mount counters and the
// target. Checks are mostly EXPECTs, so one bad row doesn't hide the ones after it.
TEST_F(HostileInput, EveryExportAnswersItsDocumentedStatus) {
    // Rows hold pointers to these paths, so they have to live as long as the table. Only v.tv,
    // new.tv and the file in the small folder are reset between rows. The name with the colon
    // isn't, so a second row that creates it would find the file already there.
    const fs::path vaultFile = dir_.file("v.tv"), fresh = dir_.file("new.tv"),
                   colonName = dir_.file("new.tv:s"), inSmall = dir_.file("small") / "new.tv",
                   roVault = dir_.file("ro") / "v.tv", roFresh = dir_.file("ro") / "new.tv";
    const std::u16string v = vault_, n = TempDir::WidePath(fresh), cut = dir_.widePath("cut.tv"),
                         longer = dir_.widePath("longer.tv"), plain = dir_.widePath("plain"),
                         folder = dir_.widePath("folder"), fifo = dir_.widePath("fifo"),
                         missing = dir_.widePath("missing.tv"), size0 = dir_.widePath("size0.tv"),
                         size63 = dir_.widePath("size63.tv"), wraps = dir_.widePath("wraps.tv"),
                         device = u"\\\\.\\TARNDISK", devNull = u"/dev/null",
                         devZero = u"/dev/zero", empty = u"", p15999 = PathOfUnits(15999),
                         p16000 = PathOfUnits(16000), small = TempDir::WidePath(inSmall),
                         ro = TempDir::WidePath(roVault), roNew = TempDir::WidePath(roFresh);
    // A path with a lone high surrogate, and one with a lone low surrogate.
    const std::u16string loneHigh = dir_.widePath("x") + u'\xD800' + u".tv",
                         loneLow = dir_.widePath("y") + u'\xDC00';
    // Lengths on both sides of the limits: 8 and 256 units are accepted, 7 is too short and 257
    // too long. The two surrogate passwords below differ in one unit, D800 against D801. A
    // conversion that replaced unpaired surrogates by one common character would make them equal,
    // and the row that mounts with the other one would succeed.
    const std::u16string pw7 = Repeat(u'p', 7), pw8 = Repeat(u'p', 8), pw256 = Repeat(u'q', 256),
                         pw257 = Repeat(u'q', 257), other = U16("some other password");
    // Passwords are code units: a lone surrogate is a unit like any other.
    const std::u16string pwSurrogate = U16("surrogate ") + u'\xD800' + U16(" inside"),
                         pwOtherSurrogate = U16("surrogate ") + u'\xD801' + U16(" inside");
    const auto* null16 = static_cast<const TvChar16*>(nullptr);
    // Max63 is a multiple of 512 whose vault length would be 2^63. The table also uses Max64 - 511
    // = 2^64 - 512, the largest multiple of 512 in 64 bits, where adding the header wraps to 0.
    // Max64 itself is no multiple of 512 and is refused earlier, with 6 instead of 8.
    constexpr uint64_t Max63 = (uint64_t(1) << 63) - 512, Max64 = ~uint64_t(0);

    uint8_t version = 0;
    uint32_t headerSize = 0, length = 0;
    uint64_t size = 0;
    uint8_t mounted = 0;
    char on = 0;
    // Serves just the GetVaultFromDriveLetter rows that are refused. The row that succeeds
    // allocates v.size() * 2 bytes, two per UTF-16 unit of the path.
    uint8_t buffer[64];
    // Mounts v on Letter, runs call, dismounts again.
    auto whileMounted = [&](const std::function<uint32_t()>& call) {
        // An EXPECT, since an ASSERT can't be used in a lambda that returns a value. If the mount
        // fails, the call still runs and the row reports more than one failure.
        EXPECT_EQ(MountDisk(W(v), W(Good), Letter, 0), TV_MOUNT_OK);
        const uint32_t s = call();
        // Dismounting before the return keeps the mount counters level and releases the file
        // before the loop compares it with its earlier bytes.
        EXPECT_EQ(DismountDisk(Letter, 0), TV_DISMOUNT_OK);
        return s;
    };
    // Creates a vault with `password`, then mounts it with the same password.
    auto createAndMount = [&](const std::u16string& password) {
        const uint32_t created = CreateDisk(W(n), W(password), Disk, 0);
        if (created != 0) {
            // The 100 keeps a failed creation apart from a mount status: a creation refused with 2
            // shows up as 102 and not as MountDisk's own 2.
            return 100 + created;
        }
        const uint32_t s = MountDisk(W(n), W(password), Letter, 0);
        // Dismounts only what was mounted; after a refused mount a dismount would fail and blur
        // the status the row is about.
        if (s == 0) {
            EXPECT_EQ(DismountDisk(Letter, 0), TV_DISMOUNT_OK);
        }
        return s;
    };

    // SmallFs and NoSmallFs exclude each other, so exactly one of the two rows for a creation that
    // breaks off in the data area runs on any machine: the real full file system where it can be
    // mounted, else an injected failure of the third write.
    enum Needs { Always, SmallFs, ReadOnlyFs, NoSmallFs };
    struct Case {
        // More than a label: the loop reads its beginning to decide whether the out-values must be
        // unchanged, so IsFileVault and GetVaultDriveSize rows must start with the name of the
        // export.
        std::string what;
        // Null goes together with Left::Nothing. With a null target the loop skips the file
        // checks, so any other Left value would go untested.
        const fs::path* target;
        // Runs later, in the loop, and captures the locals by reference, so it sees the values the
        // loop has just refilled.
        std::function<uint32_t()> call;
        // Compared with whatever the call returns, which may be a sum. Creating and then mounting
        // with the wrong password gives 0 + 7 = 7, and rows that also test an out-value add 100
        // when it is wrong.
        uint32_t status;
        Left left;
        const std::u16string* opensWith = nullptr; // Left::Vault, Left::HeaderZeros
        Needs needs = Always;
    };
    // Rows with two faults at once fix the order of the tests. Size 1000 with null pointers gives
    // 6, so the size is tested before the path. ChangeVaultPassword with 7 and 257 units gives 12,
    // and with 257 and 7 gives 13, so both passwords are tested for being too short before either
    // is tested for being too long. GetVaultFileStatus with both out-pointers null gives 4 for a
    // file that is no vault but 6 for a vault, so recognition comes first.
    const std::vector<Case> cases = {
        // IsFileVault: 0 for anything that isn't a vault, and writes nothing.
        {"IsFileVault null path", nullptr, [&] { return uint32_t(IsFileVault(null16, &version, &headerSize, &size)); }, 0, Left::Nothing},
        {"IsFileVault all out-values null", &vaultFile, [&] { return uint32_t(IsFileVault(W(v), nullptr, nullptr, nullptr)); }, 1, Left::Untouched},
        {"IsFileVault empty path", nullptr, [&] { return uint32_t(IsFileVault(W(empty), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault lone high surrogate", nullptr, [&] { return uint32_t(IsFileVault(W(loneHigh), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault lone low surrogate", nullptr, [&] { return uint32_t(IsFileVault(W(loneLow), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault 15999-unit path", nullptr, [&] { return uint32_t(IsFileVault(W(p15999), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault 16000-unit path", nullptr, [&] { return uint32_t(IsFileVault(W(p16000), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault folder", nullptr, [&] { return uint32_t(IsFileVault(W(folder), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault /dev/null", nullptr, [&] { return uint32_t(IsFileVault(W(devNull), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault /dev/zero", nullptr, [&] { return uint32_t(IsFileVault(W(devZero), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault FIFO", nullptr, [&] { return uint32_t(IsFileVault(W(fifo), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault vault cut by one byte", nullptr, [&] { return uint32_t(IsFileVault(W(cut), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault vault one byte longer", nullptr, [&] { return uint32_t(IsFileVault(W(longer), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault DiskSize 0 in a 512-byte file", nullptr, [&] { return uint32_t(IsFileVault(W(size0), nullptr, nullptr, &size)) + (size == 0 ? 0 : 100); }, 1, Left::Nothing},
        {"IsFileVault DiskSize 2^63 - 512 in a small file", nullptr, [&] { return uint32_t(IsFileVault(W(size63), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault DiskSize 2^64 - 1 that wraps to the length", nullptr, [&] { return uint32_t(IsFileVault(W(wraps), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault the driver's device path", nullptr, [&] { return uint32_t(IsFileVault(W(device), nullptr, nullptr, &size)); }, 0, Left::Nothing},
        {"IsFileVault on a read-only file system", &roVault, [&] { return uint32_t(IsFileVault(W(ro), nullptr, nullptr, &size)); }, 1, Left::Untouched, nullptr, ReadOnlyFs},

        // GetVaultDriveSize
        {"GetVaultDriveSize null path", nullptr, [&] { return uint32_t(GetVaultDriveSize(null16, &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize null size", &vaultFile, [&] { return uint32_t(GetVaultDriveSize(W(v), nullptr)); }, 0, Left::Untouched},
        {"GetVaultDriveSize folder", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(folder), &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize FIFO", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(fifo), &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize vault cut by one byte", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(cut), &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize 15999-unit path", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(p15999), &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize DiskSize 2^64 - 1 that wraps", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(wraps), &size)); }, 0, Left::Nothing},
        {"GetVaultDriveSize 16000-unit path", nullptr, [&] { return uint32_t(GetVaultDriveSize(W(p16000), &size)); }, 0, Left::Nothing},

        // CreateDisk: argument errors leave no file; the size test comes first.
        {"CreateDisk size 1000, null path and password", &fresh, [&] { return CreateDisk(null16, null16, 1000, 0); }, 6, Left::Absent},
        {"CreateDisk null path", &fresh, [&] { return CreateDisk(null16, W(Good), Disk, 0); }, 5, Left::Absent},
        {"CreateDisk null password", &fresh, [&] { return CreateDisk(W(n), null16, Disk, 0); }, 1, Left::Absent},
        {"CreateDisk empty password", &fresh, [&] { return CreateDisk(W(n), W(empty), Disk, 0); }, 2, Left::Absent},
        {"CreateDisk 7-unit password", &fresh, [&] { return CreateDisk(W(n), W(pw7), Disk, 0); }, 2, Left::Absent},
        {"CreateDisk 8-unit password", &fresh, [&] { return CreateDisk(W(n), W(pw8), Disk, 0); }, 0, Left::Vault, &pw8},
        {"CreateDisk 256-unit password", &fresh, [&] { return CreateDisk(W(n), W(pw256), Disk, 0); }, 0, Left::Vault, &pw256},
        {"CreateDisk 257-unit password", &fresh, [&] { return CreateDisk(W(n), W(pw257), Disk, 0); }, 12, Left::Absent},
        {"CreateDisk password with a lone surrogate", &fresh, [&] { return CreateDisk(W(n), W(pwSurrogate), Disk, 0); }, 0, Left::Vault, &pwSurrogate},
        {"CreateDisk empty path", nullptr, [&] { return CreateDisk(W(empty), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk lone-surrogate path", nullptr, [&] { return CreateDisk(W(loneHigh), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk 15999-unit path (past the file system's limit)", nullptr, [&] { return CreateDisk(W(p15999), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk 16000-unit path", nullptr, [&] { return CreateDisk(W(p16000), W(Good), Disk, 0); }, 11, Left::Nothing},
        {"CreateDisk size 0", &fresh, [&] { return CreateDisk(W(n), W(Good), 0, 0); }, 6, Left::Absent},
        {"CreateDisk size 512", &fresh, [&] { return CreateDisk(W(n), W(Good), 512, 0); }, 6, Left::Absent},
        {"CreateDisk size 1024", &fresh, [&] { return CreateDisk(W(n), W(Good), 1024, 0); }, 0, Left::Vault, &Good},
        {"CreateDisk size 2^63 - 512", &fresh, [&] { return CreateDisk(W(n), W(Good), Max63, 0); }, 8, Left::Empty},
        {"CreateDisk size 2^64 - 512", &fresh, [&] { return CreateDisk(W(n), W(Good), Max64 - 511, 0); }, 8, Left::Empty},
        {"CreateDisk size 2^64 - 1", &fresh, [&] { return CreateDisk(W(n), W(Good), Max64, 0); }, 6, Left::Absent},
        // A colon names a file stream only on Windows; here it is part of the name.
        {"CreateDisk a colon in the name", &colonName, [&] { return CreateDisk(W(TempDir::WidePath(colonName)), W(Good), Disk, 0); }, 0, Left::Vault, &Good},
        {"CreateDisk ignores its fourth argument", &fresh, [&] { return CreateDisk(W(n), W(Good), Disk, 0xFFFFFFFF); }, 0, Left::Vault, &Good},
        {"CreateDisk over an existing vault", &vaultFile, [&] { return CreateDisk(W(v), W(other), Disk, 0); }, 7, Left::Untouched},
        {"CreateDisk over a folder", nullptr, [&] { return CreateDisk(W(folder), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk over /dev/null", nullptr, [&] { return CreateDisk(W(devNull), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk over a FIFO", nullptr, [&] { return CreateDisk(W(fifo), W(Good), Disk, 0); }, 7, Left::Nothing},
        {"CreateDisk on a file system that fills up", &inSmall, [&] { return CreateDisk(W(small), W(Good), 1024 * 1024, 0); }, 7, Left::HeaderZeros, &Good, SmallFs},
        {"CreateDisk when a data-area write fails (injected, no small file system)", &fresh, [&] { tv::testcontrols::FailNth(tv::testcontrols::Op::WriteFile, 3); return CreateDisk(W(n), W(Good), Disk, 0); }, 7, Left::HeaderZeros, &Good, NoSmallFs},
        {"CreateDisk under a file size limit below the vault's length", &fresh, [&] { return InChildWithFileSizeLimit(1024, [&] { return CreateDisk(W(n), W(Good), Disk, 0); }); }, 8, Left::Empty},
        {"CreateDisk on a read-only file system", &roFresh, [&] { return CreateDisk(W(roNew), W(Good), Disk, 0); }, 7, Left::Absent, nullptr, ReadOnlyFs},

        // MountDisk: every refusal leaves nothing mounted and the file alone.
        {"MountDisk null path and password", nullptr, [&] { return MountDisk(null16, null16, Letter, 0); }, 5, Left::Nothing},
        {"MountDisk null password", &vaultFile, [&] { return MountDisk(W(v), null16, Letter, 0); }, 1, Left::Untouched},
        {"MountDisk empty password", &vaultFile, [&] { return MountDisk(W(v), W(empty), Letter, 0); }, 2, Left::Untouched},
        {"MountDisk 7-unit password", &vaultFile, [&] { return MountDisk(W(v), W(pw7), Letter, 0); }, 2, Left::Untouched},
        {"MountDisk 257-unit password", &vaultFile, [&] { return MountDisk(W(v), W(pw257), Letter, 0); }, 12, Left::Untouched},
        {"MountDisk 8-unit password", &fresh, [&] { return createAndMount(pw8); }, 0, Left::Vault, &pw8},
        {"MountDisk 256-unit password", &fresh, [&] { return createAndMount(pw256); }, 0, Left::Vault, &pw256},
        {"MountDisk password with a lone surrogate", &fresh, [&] { return createAndMount(pwSurrogate); }, 0, Left::Vault, &pwSurrogate},
        {"MountDisk another lone surrogate", &fresh, [&] { return CreateDisk(W(n), W(pwSurrogate), Disk, 0) + MountDisk(W(n), W(pwOtherSurrogate), Letter, 0); }, 7, Left::Vault, &pwSurrogate},
        {"MountDisk wrong password", &vaultFile, [&] { return MountDisk(W(v), W(other), Letter, 0); }, 7, Left::Untouched},
        {"MountDisk empty path", nullptr, [&] { return MountDisk(W(empty), W(Good), Letter, 0); }, 4, Left::Nothing},
        {"MountDisk lone-surrogate path", nullptr, [&] { return MountDisk(W(loneLow), W(Good), Letter, 0); }, 4, Left::Nothing},
        {"MountDisk 15999-unit path", nullptr, [&] { return MountDisk(W(p15999), W(Good), Letter, 0); }, 4, Left::Nothing},
        {"MountDisk 16000-unit path", nullptr, [&] { return MountDisk(W(p16000), W(Good), Letter, 0); }, 11, Left::Nothing},
        {"MountDisk lower-case letter", &vaultFile, [&] { return MountDisk(W(v), W(Good), 'h', 0); }, 3, Left::Untouched},
        {"MountDisk letter '@'", &vaultFile, [&] { return MountDisk(W(v), W(Good), '@', 0); }, 3, Left::Untouched},
        {"MountDisk letter '['", &vaultFile, [&] { return MountDisk(W(v), W(Good), '[', 0); }, 3, Left::Untouched},
        {"MountDisk letter NUL", &vaultFile, [&] { return MountDisk(W(v), W(Good), '\0', 0); }, 3, Left::Untouched},
        {"MountDisk letter 0xC8", &vaultFile, [&] { return MountDisk(W(v), W(Good), char(0xC8), 0); }, 3, Left::Untouched},
        {"MountDisk missing file", nullptr, [&] { return MountDisk(W(missing), W(Good), Letter, 0); }, 4, Left::Nothing},
        {"MountDisk folder", nullptr, [&] { return MountDisk(W(folder), W(Good), Letter, 0); }, 4, Left::Nothing},
        {"MountDisk /dev/null", nullptr, [&] { return MountDisk(W(devNull), W(Good), Letter, 0); }, 6, Left::Nothing},
        {"MountDisk FIFO", nullptr, [&] { return MountDisk(W(fifo), W(Good), Letter, 0); }, 6, Left::Nothing},
        {"MountDisk vault cut by one byte", nullptr, [&] { return MountDisk(W(cut), W(Good), Letter, 0); }, 6, Left::Nothing},
        {"MountDisk file that is not a vault", nullptr, [&] { return MountDisk(W(plain), W(Good), Letter, 0); }, 6, Left::Nothing},
        {"MountDisk DiskSize 0", nullptr, [&] { return MountDisk(W(size0), W(Good), Letter, 0); }, 7, Left::Nothing},
        {"MountDisk DiskSize that wraps", nullptr, [&] { return MountDisk(W(wraps), W(Good), Letter, 0); }, 6, Left::Nothing},
        {"MountDisk the driver's device path", nullptr, [&] { return MountDisk(W(device), W(Good), Letter, 0); }, 6, Left::Nothing},
        // The driver opens a vault for reading and writing, as its caller; the stand-in refuses.
        {"MountDisk on a read-only file system", &roVault, [&] { const uint32_t s = MountDisk(W(ro), W(Good), Letter, 0); EXPECT_EQ(IsDriveVault(Letter), 0); return s; }, 1, Left::Untouched, nullptr, ReadOnlyFs},
        {"MountDisk read-only (option bit 0) on a read-only file system", &roVault, [&] { const uint32_t s = MountDisk(W(ro), W(Good), Letter, 1); EXPECT_EQ(DismountDisk(Letter, 0), 0u); return s; }, 0, Left::Untouched, nullptr, ReadOnlyFs},

        // DismountDisk and IsDriveVault
        {"DismountDisk lower-case letter", nullptr, [&] { return DismountDisk('h', 0); }, 3, Left::Nothing},
        {"DismountDisk letter NUL", nullptr, [&] { return DismountDisk('\0', 0); }, 3, Left::Nothing},
        {"DismountDisk letter '['", nullptr, [&] { return DismountDisk('[', 1); }, 3, Left::Nothing},
        {"DismountDisk nothing mounted", nullptr, [&] { return DismountDisk('Q', 0); }, 5, Left::Nothing},
        {"DismountDisk nothing mounted, options bit 0", nullptr, [&] { return DismountDisk('Q', 1); }, 1, Left::Nothing},
        {"IsDriveVault lower-case letter of a mounted vault", &vaultFile, [&] { return whileMounted([&] { return uint32_t(IsDriveVault('h')); }); }, 0, Left::Untouched},
        {"IsDriveVault letter '@'", nullptr, [&] { return uint32_t(IsDriveVault('@')); }, 0, Left::Nothing},
        {"IsDriveVault letter 0xFF", nullptr, [&] { return uint32_t(IsDriveVault(char(0xFF))); }, 0, Left::Nothing},

        // GetVaultFileStatus
        {"GetVaultFileStatus null path", nullptr, [&] { return GetVaultFileStatus(null16, &mounted, &on); }, 8, Left::Nothing},
        {"GetVaultFileStatus 16000-unit path", nullptr, [&] { return GetVaultFileStatus(W(p16000), &mounted, &on); }, 8, Left::Nothing},
        {"GetVaultFileStatus 15999-unit path", nullptr, [&] { return GetVaultFileStatus(W(p15999), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus empty path", nullptr, [&] { return GetVaultFileStatus(W(empty), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus lone-surrogate path", nullptr, [&] { return GetVaultFileStatus(W(loneHigh), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus both out-pointers null", &vaultFile, [&] { return GetVaultFileStatus(W(v), nullptr, nullptr); }, 6, Left::Untouched},
        {"GetVaultFileStatus both null, not a vault", nullptr, [&] { return GetVaultFileStatus(W(plain), nullptr, nullptr); }, 4, Left::Nothing},
        {"GetVaultFileStatus only the letter asked", &vaultFile, [&] { return GetVaultFileStatus(W(v), nullptr, &on); }, 0, Left::Untouched},
        {"GetVaultFileStatus not a vault, only the flag asked", nullptr, [&] { return GetVaultFileStatus(W(plain), &mounted, nullptr) + (mounted == 0 ? 0 : 100); }, 4, Left::Nothing},
        {"GetVaultFileStatus folder", nullptr, [&] { return GetVaultFileStatus(W(folder), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus /dev/null", nullptr, [&] { return GetVaultFileStatus(W(devNull), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus FIFO", nullptr, [&] { return GetVaultFileStatus(W(fifo), &mounted, &on); }, 4, Left::Nothing},
        {"GetVaultFileStatus vault cut by one byte", nullptr, [&] { return GetVaultFileStatus(W(cut), &mounted, &on); }, 4, Left::Nothing},

        // GetVaultFromDriveLetter
        {"GetVaultFromDriveLetter lower-case letter", nullptr, [&] { return GetVaultFromDriveLetter('h', buffer, sizeof buffer, &length); }, 5, Left::Nothing},
        {"GetVaultFromDriveLetter lower-case letter, null buffer and length", nullptr, [&] { return GetVaultFromDriveLetter('h', nullptr, 0, nullptr); }, 5, Left::Nothing},
        {"GetVaultFromDriveLetter letter NUL", nullptr, [&] { return GetVaultFromDriveLetter('\0', buffer, sizeof buffer, &length); }, 5, Left::Nothing},
        {"GetVaultFromDriveLetter nothing mounted", nullptr, [&] { return GetVaultFromDriveLetter('Q', buffer, sizeof buffer, &length); }, 3, Left::Nothing},
        {"GetVaultFromDriveLetter null buffer", &vaultFile, [&] { return whileMounted([&] { return GetVaultFromDriveLetter(Letter, nullptr, 4096, &length); }); }, 6, Left::Untouched},
        {"GetVaultFromDriveLetter buffer size 0", &vaultFile, [&] { return whileMounted([&] { return GetVaultFromDriveLetter(Letter, buffer, 0, &length); }); }, 7, Left::Untouched},
        {"GetVaultFromDriveLetter null length", &vaultFile, [&] { return whileMounted([&] { std::vector<uint8_t> b(v.size() * 2); return GetVaultFromDriveLetter(Letter, b.data(), uint32_t(b.size()), nullptr); }); }, 0, Left::Untouched},

        // ChangeVaultPassword: every refusal leaves the file byte for byte.
        {"ChangeVaultPassword null path", nullptr, [&] { return ChangeVaultPassword(null16, W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword null passwords", &vaultFile, [&] { return ChangeVaultPassword(W(v), null16, null16); }, 10, Left::Untouched},
        {"ChangeVaultPassword null new password", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(Good), null16); }, 11, Left::Untouched},
        {"ChangeVaultPassword empty current password", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(empty), W(other)); }, 12, Left::Untouched},
        {"ChangeVaultPassword empty new password", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(Good), W(empty)); }, 13, Left::Untouched},
        {"ChangeVaultPassword 7 and 257 units", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(pw7), W(pw257)); }, 12, Left::Untouched},
        {"ChangeVaultPassword 257 and 7 units", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(pw257), W(pw7)); }, 13, Left::Untouched},
        {"ChangeVaultPassword 257-unit current", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(pw257), W(other)); }, 15, Left::Untouched},
        {"ChangeVaultPassword 257-unit new", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(Good), W(pw257)); }, 16, Left::Untouched},
        {"ChangeVaultPassword 8 units to 256 units", &fresh, [&] { return CreateDisk(W(n), W(pw8), Disk, 0) + ChangeVaultPassword(W(n), W(pw8), W(pw256)); }, 0, Left::Vault, &pw256},
        {"ChangeVaultPassword to a lone surrogate", &fresh, [&] { return CreateDisk(W(n), W(Good), Disk, 0) + ChangeVaultPassword(W(n), W(Good), W(pwSurrogate)); }, 0, Left::Vault, &pwSurrogate},
        {"ChangeVaultPassword wrong current password", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(other), W(Good)); }, 8, Left::Untouched},
        {"ChangeVaultPassword the same password", &vaultFile, [&] { return ChangeVaultPassword(W(v), W(Good), W(Good)); }, 0, Left::Untouched},
        {"ChangeVaultPassword empty path", nullptr, [&] { return ChangeVaultPassword(W(empty), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword lone-surrogate path", nullptr, [&] { return ChangeVaultPassword(W(loneLow), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword 15999-unit path", nullptr, [&] { return ChangeVaultPassword(W(p15999), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword the driver's device path", nullptr, [&] { return ChangeVaultPassword(W(device), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword 16000-unit path", nullptr, [&] { return ChangeVaultPassword(W(p16000), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword folder", nullptr, [&] { return ChangeVaultPassword(W(folder), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword /dev/zero", nullptr, [&] { return ChangeVaultPassword(W(devZero), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword FIFO", nullptr, [&] { return ChangeVaultPassword(W(fifo), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword vault cut by one byte", nullptr, [&] { return ChangeVaultPassword(W(cut), W(Good), W(other)); }, 1, Left::Nothing},
        {"ChangeVaultPassword mounted", &vaultFile, [&] { return whileMounted([&] { return ChangeVaultPassword(W(v), W(Good), W(other)); }); }, 3, Left::Untouched},
        // The size limit cuts the write-back inside the key block; the header
        // is put back as it was.
        {"ChangeVaultPassword write-back cut short by the file size limit", &vaultFile, [&] { return InChildWithFileSizeLimit(170, [&] { return ChangeVaultPassword(W(v), W(Good), W(other)); }); }, 14, Left::Untouched},
        {"ChangeVaultPassword on a read-only file system", &roVault, [&] { return ChangeVaultPassword(W(ro), W(Good), W(other)); }, 4, Left::Untouched, nullptr, ReadOnlyFs},
    };

    // Both counts are printed at the end, so that a run without mount rights shows that rows were
    // left out.
    int tried = 0, skipped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if ((c.needs == SmallFs && !smallMounted_) || (c.needs == NoSmallFs && smallMounted_) ||
            (c.needs == ReadOnlyFs && !roMounted_)) {
            ++skipped;
            continue;
        }
        ++tried;
        // Undoes what an earlier row may have done to the good vault, so that no row depends on
        // the one before it.
        WriteFileBytes(vaultFile, original_);
        // CreateDisk refuses a file that exists (7), so a leftover would change the status of the
        // next creating row. Removing a file that isn't there is no error.
        fs::remove(fresh);
        fs::remove(inSmall);
        // A pattern that none of the expected results equals, so a write to an out-value shows up,
        // even a write of 0.
        version = 0xEE, headerSize = 0xEEEEEEEE, size = 0xEEEEEEEEEEEEEEEEull, length = 0xEEEEEEEE;
        // Taken after the files are restored and before the call. For a target that is absent,
        // existed is false and before is empty, which lets Left::Untouched also mean still absent.
        const bool existed = c.target && fs::exists(*c.target);
        const std::vector<uint8_t> before =
            existed ? ReadFileBytes(*c.target) : std::vector<uint8_t>{};
        // Rows start without an open driver connection and without an armed failure, so a row that
        // injects one counts its writes from the beginning.
        CloseDriverDevice();
        tv::testcontrols::ResetControls();

        EXPECT_EQ(c.call(), c.status);

        // Has to come before the checks: they call IsFileVault again, and a failure still armed by
        // the row could hit that call instead.
        tv::testcontrols::ResetControls();
        // A no from recognition writes no out-value.
        const bool recognition =
            c.what.rfind("IsFileVault", 0) == 0 || c.what.rfind("GetVaultDriveSize", 0) == 0;
        // Rows that don't pass a variable leave its pattern alone, so all three can be tested
        // without asking which ones were passed. Rows with status 1 are left out, as they may fill
        // the values.
        if (recognition && c.status == 0) {
            EXPECT_EQ(version, 0xEE);
            EXPECT_EQ(headerSize, 0xEEEEEEEEu);
            EXPECT_EQ(size, 0xEEEEEEEEEEEEEEEEull);
        }
        // The counters run on over the whole table. One vault left mounted keeps them apart for
        // later rows too, so the first row that reports this is the one to look at.
        EXPECT_EQ(driver_.Counters()->SuccessfulMounts, driver_.Counters()->SuccessfulDismounts)
            << "a letter was left mounted";
        if (c.target == nullptr) {
            continue;
        }
        const bool exists = fs::exists(*c.target);
        const std::vector<uint8_t> file =
            exists ? ReadFileBytes(*c.target) : std::vector<uint8_t>{};
        switch (c.left) {
        // Rows with this value have no target and have already left through the continue above;
        // the case is here so that the switch covers the whole enum.
        case Left::Nothing:
            break;
        case Left::Untouched:
            EXPECT_EQ(exists, existed);
            EXPECT_TRUE(file == before) << "the file changed";
            break;
        case Left::Absent:
            EXPECT_FALSE(exists);
            break;
        // Creation made the file but couldn't give it its full length, as with the sizes near 2^63
        // or under the 1024-byte limit. The empty file stays behind.
        case Left::Empty:
            EXPECT_TRUE(exists);
            EXPECT_TRUE(file.empty()) << file.size() << " bytes";
            break;
        case Left::Vault:
            // Tested in two ways: the export has to recognize the file, which covers header and
            // length, and the bytes read back have to open with the row's password.
            EXPECT_EQ(IsFileVault(W(TempDir::WidePath(*c.target)), nullptr, nullptr, &size), 1);
            EXPECT_TRUE(OpensWith(file, *c.opensWith));
            break;
        case Left::HeaderZeros: {
            // Header plus more than one sector, so the scan below has a data area to look at. This
            // ASSERT ends the whole test when it fails, not just this row.
            ASSERT_GT(file.size(), 1024u);
            EXPECT_EQ(IsFileVault(W(TempDir::WidePath(*c.target)), nullptr, nullptr, nullptr), 1);
            EXPECT_TRUE(OpensWith(file, *c.opensWith));
            // The sectors that were never written read as zeros.
            size_t end = file.size();
            // Walks back over trailing zeros and stops at the end of the 512-byte header. If the
            // last written byte of a 2560-byte file is at offset 1535, end goes from 2560 to 1536
            // and the check passes. Had the data area been filled up to a nonzero last byte, end
            // would stay at 2560 and the check would fail.
            while (end > 512 && file[end - 1] == 0) {
                --end;
            }
            EXPECT_LT(end, file.size()) << "the data area was written to its end";
            break;
        }
        }
    }
    std::printf("hostile input: %d cases tried, %d skipped (small file system %s, read-only "
                "file system %s)\n",
                tried, skipped, smallMounted_ ? "mounted" : "not mountable",
                roMounted_ ? "mounted" : "not mountable");
    // Puts the number of rows that ran into the test report, where it can be read without the
    // printed line.
    RecordProperty("hostile_inputs_tried", tried);
}
