// Fault sweeps in the manner of SQLite's anomaly tests: every export that
// allocates or does file or driver I/O runs again and again with its 1st,
// 2nd, 3rd ... call of one kind failing, until a run completes without
// reaching the fault. After each run: the status is one that the export's
// table gives for that failure, no heap block is left live, no freed block
// holds a password, a password key or the vault key, and the vault file is
// in a state the export may leave it in.
#include "support/driver/standin_driver.h"
#include "support/test_support.h"
#include "support/decode/vault_file.h"

#include "api/driver.h"
#include "platform/posix/test_controls.h"
#include "vault/key_wrap.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

using namespace tv::test;
using tv::testcontrols::Op;

namespace {

const std::u16string First = U16("first sweep password"), Second = U16("second sweep password");
constexpr uint64_t DiskSize = 4 * 512;
constexpr char Letter = 'M';

struct OpName {
    Op op;
    const char* name;
    bool shorten = false; // the call moves one byte and succeeds, instead of failing
};
// The calls swept: the heap, each file call and the driver request; reads
// and writes also cut short. A short transfer has the statuses of a failed one.
const OpName SweptOps[] = {
    {Op::HeapAlloc, "HeapAlloc"},
    {Op::CreateFileW, "CreateFileW"},
    {Op::ReadFile, "ReadFile"},
    {Op::WriteFile, "WriteFile"},
    {Op::SetFilePointer, "SetFilePointer(Ex)"},
    {Op::SetEndOfFile, "SetEndOfFile"},
    {Op::FlushFileBuffers, "FlushFileBuffers"},
    {Op::GetFileSizeEx, "GetFileSizeEx"},
    {Op::DeviceIoControl, "DeviceIoControl"},
    {Op::ReadFile, "ReadFile cut short", true},
    {Op::WriteFile, "WriteFile cut short", true},
};

// What no freed block may hold.
struct Secrets {
    std::vector<std::vector<uint8_t>> needles;

    void AddPassword(const std::u16string& password) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(password.data());
        needles.emplace_back(bytes, bytes + password.size() * 2);
    }
    // Both halves of a 32-byte key, so that a partial copy shows as well.
    void AddKey(const uint8_t* key) {
        needles.emplace_back(key, key + 16);
        needles.emplace_back(key + 16, key + 32);
    }
    // The password keys of the passwords under the header's salt, and the
    // vault key that one of them opens.
    void AddVault(const std::vector<uint8_t>& file,
                  std::initializer_list<const std::u16string*> pws) {
        if (file.size() < 205) {
            return;
        }
        for (const std::u16string* pw : pws) {
            uint8_t passwordKey[32];
            DeriveVaultKey(Password(*pw), file.data() + 97, passwordKey);
            AddKey(passwordKey);
            std::vector<uint8_t> header(file.begin(), file.begin() + 205);
            if (UnlockVaultHeader(header.data(), Password(*pw)) == 0) {
                AddKey(header.data() + 173);
            }
        }
    }
};

// One export as the sweep drives it.
struct Export {
    const char* name;
    std::function<void()> prepare; // unarmed: the starting state of one run
    std::function<uint32_t()> run;
    uint32_t clean; // the status of a run that reaches no fault
    std::map<Op, std::set<uint32_t>> allowed;
    // Unarmed, after the run: the files, out-values and the driver's state
    // for that status; adds what freed blocks must not hold.
    std::function<void(uint32_t status, Secrets& secrets)> check;
};

class FaultSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        CloseDriverDevice();
        tv::testcontrols::ResetControls();
        ASSERT_EQ(CreateDisk(W(vault_), W(First), DiskSize, 0), TV_CREATE_OK);
        original_ = ReadFileBytes(dir_.file("v.tv"));
        // The header as re-wrapped under the second password, for the
        // password change: same file but for bytes 161 to 192.
        changed_ = Rewrapped(original_, First, Second);
    }
    void TearDown() override {
        tv::testcontrols::ResetControls();
        CloseDriverDevice();
    }

    void RestoreVault() { WriteFileBytes(dir_.file("v.tv"), original_); }
    // A fresh mount table with the vault on Letter.
    void MountVault() {
        ASSERT_TRUE(driver_.Reset());
        RestoreVault();
        ASSERT_EQ(MountDisk(W(vault_), W(First), Letter, 0), TV_MOUNT_OK);
    }
    void ExpectVaultUnchanged() { EXPECT_EQ(ReadFileBytes(dir_.file("v.tv")), original_); }
    // Vaults mounted since the last reset of the stand-in.
    uint32_t MountsNow() {
        auto counters = driver_.Counters();
        return counters->SuccessfulMounts - counters->SuccessfulDismounts;
    }
    uint32_t DriverRequests() {
        auto counters = driver_.Counters();
        uint32_t n = 0;
        for (uint32_t f = 0; f < StandinFunctionCount; ++f) {
            n += counters->Requests[f];
        }
        return n;
    }

    void Sweep(const Export& e);

    TempDir dir_;
    const std::u16string vault_ = dir_.widePath("v.tv");
    std::vector<uint8_t> original_, changed_;
    StandinDriver driver_;
};

void FaultSweep::Sweep(const Export& e) {
    uint64_t total = 0;
    std::string figures;
    for (const OpName& swept : SweptOps) {
        const auto allowed = e.allowed.find(swept.op);
        uint32_t injected = 0;
        for (uint32_t nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(e.name) + ": " + swept.name + " call " + std::to_string(nth) +
                         " fails");
            e.prepare();
            CloseDriverDevice(); // so that the driver's opening is swept too
            tv::testcontrols::ResetControls();
            const size_t live = tv::testcontrols::LiveHeapBlocks();
            tv::testcontrols::RecordFreedBlocks(true);
            if (swept.shorten) {
                tv::testcontrols::ShortenNth(swept.op, nth, 1);
            } else {
                tv::testcontrols::FailNth(swept.op, nth);
            }
            const uint32_t status = e.run();
            const bool reached = tv::testcontrols::CallCount(swept.op) >= nth;
            const auto freed = tv::testcontrols::FreedBlocks();
            tv::testcontrols::ResetControls(); // disarms; the freed blocks are taken first

            EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), live) << "a heap block was left live";
            if (reached) {
                ASSERT_NE(allowed, e.allowed.end())
                    << "the export makes calls it has no status for";
                EXPECT_TRUE(allowed->second.count(status)) << "status " << status;
            } else {
                EXPECT_EQ(status, e.clean) << "a run that reached no fault";
            }
            Secrets secrets;
            secrets.AddPassword(First);
            secrets.AddPassword(Second);
            e.check(status, secrets);
            for (const auto& block : freed) {
                for (const auto& needle : secrets.needles) {
                    ASSERT_FALSE(Contains(block, needle.data(), needle.size()))
                        << "a freed block of " << block.size() << " bytes holds a secret";
                }
            }
            if (!reached) {
                break;
            }
            ++injected;
            ASSERT_LT(nth, 10000u) << "the sweep does not end";
        }
        total += injected;
        if (injected != 0) {
            figures += std::string(figures.empty() ? "" : ", ") + swept.name + " " +
                       std::to_string(injected);
        }
    }
    std::printf("fault sweep: %-24s %3llu faults injected (%s)\n", e.name,
                static_cast<unsigned long long>(total), figures.c_str());
    RecordProperty("faults_injected", std::to_string(total));
}

} // namespace

TEST_F(FaultSweep, IsFileVault) {
    uint8_t version = 0xEE;
    uint32_t headerSize = 0xEEEEEEEE;
    uint64_t size = 0xEEEEEEEEEEEEEEEEull;
    Sweep({"IsFileVault",
           [&] { version = 0xEE, headerSize = 0xEEEEEEEE, size = 0xEEEEEEEEEEEEEEEEull; },
           [&] { return uint32_t(IsFileVault(W(vault_), &version, &headerSize, &size)); },
           1,
           {{Op::CreateFileW, {0}}, {Op::GetFileSizeEx, {0}}, {Op::ReadFile, {0}}},
           [&](uint32_t status, Secrets&) {
               ExpectVaultUnchanged();
               if (status == 0) { // nothing written on a no
                   EXPECT_EQ(version, 0xEE);
                   EXPECT_EQ(headerSize, 0xEEEEEEEEu);
                   EXPECT_EQ(size, 0xEEEEEEEEEEEEEEEEull);
               } else {
                   EXPECT_EQ(size, DiskSize);
               }
           }});
}

TEST_F(FaultSweep, GetVaultDriveSize) {
    uint64_t size = 7;
    Sweep({"GetVaultDriveSize",
           [&] {
               ASSERT_TRUE(driver_.Reset());
               size = 7;
           },
           [&] { return uint32_t(GetVaultDriveSize(W(vault_), &size)); },
           1,
           {{Op::CreateFileW, {0}}, {Op::GetFileSizeEx, {0}}, {Op::ReadFile, {0}}},
           [&](uint32_t status, Secrets&) {
               ExpectVaultUnchanged();
               EXPECT_EQ(size, status ? DiskSize : 7u);
               EXPECT_EQ(DriverRequests(), 0u);
           }});
}

TEST_F(FaultSweep, CreateDisk) {
    const auto path = dir_.file("new.tv");
    Sweep({"CreateDisk",
           [&] { std::filesystem::remove(path); },
           [&] { return CreateDisk(W(dir_.widePath("new.tv")), W(First), DiskSize, 0); },
           0,
           {{Op::HeapAlloc, {3}},
            {Op::CreateFileW, {7}},
            {Op::SetFilePointer, {7, 8}},
            {Op::SetEndOfFile, {8}},
            {Op::WriteFile, {7, 9}},
            {Op::FlushFileBuffers, {9}}},
           [&](uint32_t status, Secrets& secrets) {
               const bool exists = std::filesystem::exists(path);
               const std::vector<uint8_t> file =
                   exists ? ReadFileBytes(path) : std::vector<uint8_t>{};
               secrets.AddVault(file, {&First});
               switch (status) {
               case 3:
                   EXPECT_FALSE(exists) << "no file before the header is built";
                   break;
               case 8:
               case 9:
                   ASSERT_TRUE(exists);
                   EXPECT_TRUE(file.empty()) << "an empty file is left behind";
                   break;
               case 7: // not created, or a full-length file with its header whose
                       // unwritten sectors read as zeros
                   if (exists) {
                       ASSERT_EQ(file.size(), DiskSize + 512);
                       EXPECT_TRUE(OpensWith(file, First));
                   }
                   break;
               case 0: {
                   ASSERT_EQ(file.size(), DiskSize + 512);
                   EXPECT_EQ(IsFileVault(W(dir_.widePath("new.tv")), nullptr, nullptr, nullptr), 1);
                   EXPECT_TRUE(OpensWith(file, First));
                   break;
               }
               }
           }});
}

TEST_F(FaultSweep, ChangeVaultPassword) {
    Sweep({"ChangeVaultPassword",
           [&] { RestoreVault(); },
           [&] { return ChangeVaultPassword(W(vault_), W(First), W(Second)); },
           0,
           {{Op::HeapAlloc, {2, 5, 6}},
            {Op::CreateFileW, {1, 2, 4}},
            {Op::GetFileSizeEx, {1, 2}},
            {Op::ReadFile, {1, 2, 6}},
            // The seek before the read is not tested: the read starts at 0 anyway.
            {Op::SetFilePointer, {0, 14}},
            {Op::WriteFile, {14}},
            {Op::FlushFileBuffers, {14}},
            {Op::DeviceIoControl, {2}}},
           [&](uint32_t status, Secrets& secrets) {
               secrets.AddVault(original_, {&First, &Second});
               const std::vector<uint8_t> file = ReadFileBytes(dir_.file("v.tv"));
               if (status == 0) {
                   EXPECT_EQ(file, changed_) << "the new header is complete";
               } else {
                   EXPECT_TRUE(file == original_ || file == changed_)
                       << "the header is as before, or the new one complete";
               }
           }});
}

TEST_F(FaultSweep, MountDisk) {
    Sweep({"MountDisk",
           [&] {
               ASSERT_TRUE(driver_.Reset());
               RestoreVault();
           },
           [&] { return MountDisk(W(vault_), W(First), Letter, 0); },
           0,
           {{Op::HeapAlloc, {3}},
            {Op::CreateFileW, {4, 6, 8}},
            {Op::GetFileSizeEx, {6}},
            {Op::ReadFile, {5, 6}},
            // The seek before the header read is not tested.
            {Op::SetFilePointer, {0}},
            {Op::DeviceIoControl, {9}}},
           [&](uint32_t status, Secrets& secrets) {
               secrets.AddVault(original_, {&First});
               ExpectVaultUnchanged();
               EXPECT_EQ(MountsNow(), status == 0 ? 1u : 0u);
           }});
}

TEST_F(FaultSweep, DismountDisk) {
    Sweep({"DismountDisk",
           [&] { MountVault(); },
           [&] { return DismountDisk(Letter, 0); },
           0,
           {{Op::CreateFileW, {2}}, {Op::DeviceIoControl, {4}}},
           [&](uint32_t status, Secrets&) {
               ExpectVaultUnchanged();
               EXPECT_EQ(MountsNow(), status == 0 ? 0u : 1u);
           }});
}

TEST_F(FaultSweep, IsDriveVault) {
    Sweep({"IsDriveVault",
           [&] { MountVault(); },
           [&] { return uint32_t(IsDriveVault(Letter)); },
           1,
           {{Op::CreateFileW, {0}}, {Op::DeviceIoControl, {0}}},
           [&](uint32_t, Secrets&) { EXPECT_EQ(MountsNow(), 1u); }});
}

TEST_F(FaultSweep, GetVaultFileStatus) {
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    Sweep({"GetVaultFileStatus",
           [&] {
               MountVault();
               mounted = 0xEE, letter = char(0xEE);
           },
           [&] { return GetVaultFileStatus(W(vault_), &mounted, &letter); },
           0,
           {{Op::HeapAlloc, {9}},
            {Op::CreateFileW, {1, 4}},
            {Op::GetFileSizeEx, {4}},
            {Op::ReadFile, {4}},
            {Op::DeviceIoControl, {2}}},
           [&](uint32_t status, Secrets&) {
               ExpectVaultUnchanged();
               const std::map<uint32_t, std::pair<uint8_t, char>> written = {
                   {0, {1, Letter}}, {1, {0xEE, char(0xEE)}}, {2, {0, char(255)}},
                   {4, {0, 0}},      {9, {0xEE, char(0xEE)}},
               };
               ASSERT_TRUE(written.count(status));
               EXPECT_EQ(mounted, written.at(status).first);
               EXPECT_EQ(letter, written.at(status).second);
           }});
}

TEST_F(FaultSweep, GetVaultFromDriveLetter) {
    std::vector<uint8_t> path(vault_.size() * 2, 0xEE);
    uint32_t length = 0xEEEEEEEE;
    Sweep({"GetVaultFromDriveLetter",
           [&] {
               MountVault();
               length = 0xEEEEEEEE;
           },
           [&] {
               return GetVaultFromDriveLetter(Letter, path.data(), uint32_t(path.size()), &length);
           },
           0,
           {{Op::HeapAlloc, {9}}, {Op::CreateFileW, {1}}, {Op::DeviceIoControl, {2, 3}}},
           [&](uint32_t status, Secrets&) {
               if (status == 0) {
                   EXPECT_EQ(length, vault_.size() * 2);
                   EXPECT_EQ(0, std::memcmp(path.data(), vault_.data(), path.size()));
               } else {
                   EXPECT_EQ(length, status == 2 || status == 3 ? 0u : 0xEEEEEEEEu);
               }
           }});
}
