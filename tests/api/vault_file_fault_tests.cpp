// Resource failures while recognising and creating vault files, through the
// platform layer's fault injection, and what creation leaves of secrets in
// freed memory.
#include "support/probes/armed_fault.h"
#include "support/test_support.h"

#include "platform/posix/test_controls.h"
#include "vault/key_wrap.h"
#include "format/vault_key.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tv::test;
using tv::testcontrols::Op;

namespace {

// Makes one chosen system call fail at a time while a vault is created, then checks the returned
// status and what is left on disk, and separately searches the memory that creation freed for key
// material. The fault controls keep their state between calls, so a fault is armed just before
// CreateDisk and cleared before the test does its own file work. The fixture compares the live
// heap block count before and after each test, so an error path that forgets to free a block fails
// the test even when its status is right.
const std::u16string Good = U16("fault password");
constexpr uint64_t DiskSize = 4 * 512;

class Faults : public ::testing::Test {
  protected:
    void SetUp() override {
        tv::testcontrols::ResetControls();
        // Taken after the reset and before the test body, as the baseline TearDown compares with.
        // A test must therefore release everything it takes from the counted heap.
        liveBefore_ = tv::testcontrols::LiveHeapBlocks();
    }
    void TearDown() override {
        tv::testcontrols::ResetControls();
        EXPECT_EQ(tv::testcontrols::LiveHeapBlocks(), liveBefore_) << "a heap block was left live";
    }
    TempDir dir_;
    size_t liveBefore_ = 0;
};

} // namespace

TEST_F(Faults, RecognitionMakesNoReadOfAShortFile) {
    WriteFileBytes(dir_.file("short"), std::vector<uint8_t>(96, 0));
    // The count is compared with its value just before the call, so the test depends on the
    // difference and not on reads made earlier. Equal counts show that the 96-byte file was turned
    // down without reading its content.
    const uint64_t reads = tv::testcontrols::CallCount(Op::ReadFile);
    EXPECT_EQ(IsFileVault(W(dir_.widePath("short")), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(tv::testcontrols::CallCount(Op::ReadFile), reads);
}

TEST_F(Faults, CreationFailuresLeaveNoFileAnEmptyOneOrTheHeaderAndZeros) {
    // Empty means the file exists with length 0, even in rows that fail after its end was set.
    // HeaderAndZeros means full length with a header that still unlocks.
    enum class Left { Absent, Empty, HeaderAndZeros };
    struct Case {
        const char* name;
        ArmedFault fault;
        uint32_t status;
        Left left;
    };
    // The number after each operation picks which call of it fails, so the rows depend on the
    // order of calls in CreateDisk. For WriteFile, call 1 is the header, 2 the first data sector
    // and 3 the second; for SetFilePointer, 1 goes to the end, 2 back to the start and 3 to the
    // data area. A third number cuts the write to that many bytes. An added or reordered call in
    // CreateDisk shifts these numbers.
    const Case cases[] = {
        {"no memory for the cipher context", {Op::HeapAlloc, 1}, TV_CREATE_NO_MEMORY, Left::Absent},
        {"GUID", {Op::CoCreateGuid, 1}, TV_CREATE_NO_RANDOMNESS, Left::Absent},
        {"GUID text", {Op::StringFromGUID2, 1}, TV_CREATE_NO_RANDOMNESS, Left::Absent},
        {"system random generator",
         {Op::BCryptGenRandom, 1},
         TV_CREATE_NO_RANDOMNESS,
         Left::Absent},
        {"file creation", {Op::CreateFileW, 1}, TV_CREATE_CANNOT_CREATE_OR_WRITE, Left::Absent},
        {"seek to the end", {Op::SetFilePointer, 1}, TV_CREATE_CANNOT_SET_SIZE, Left::Empty},
        {"set end of file", {Op::SetEndOfFile, 1}, TV_CREATE_CANNOT_SET_SIZE, Left::Empty},
        {"seek back to the start", {Op::SetFilePointer, 2}, TV_CREATE_CANNOT_SET_SIZE, Left::Empty},
        {"header write fails", {Op::WriteFile, 1}, TV_CREATE_CANNOT_WRITE_HEADER, Left::Empty},
        {"header write cut short",
         {Op::WriteFile, 1, 100},
         TV_CREATE_CANNOT_WRITE_HEADER,
         Left::Empty},
        {"header flush fails",
         {Op::FlushFileBuffers, 1},
         TV_CREATE_CANNOT_WRITE_HEADER,
         Left::Empty},
        {"seek to the data area",
         {Op::SetFilePointer, 3},
         TV_CREATE_CANNOT_CREATE_OR_WRITE,
         Left::HeaderAndZeros},
        {"second sector write fails",
         {Op::WriteFile, 3},
         TV_CREATE_CANNOT_CREATE_OR_WRITE,
         Left::HeaderAndZeros},
        {"second sector write cut short",
         {Op::WriteFile, 3, 10},
         TV_CREATE_CANNOT_CREATE_OR_WRITE,
         Left::HeaderAndZeros},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "v" + std::to_string(n++);
        Arm(c.fault);
        EXPECT_EQ(CreateDisk(W(dir_.widePath(name)), W(Good), DiskSize, 0), c.status);
        // Cleared before the result is inspected, so the armed fault cannot reach the checks below
        // or the next row.
        tv::testcontrols::ResetControls();
        const auto path = dir_.file(name);
        switch (c.left) {
        case Left::Absent:
            EXPECT_FALSE(std::filesystem::exists(path));
            break;
        case Left::Empty:
            ASSERT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(std::filesystem::file_size(path), 0u);
            break;
        case Left::HeaderAndZeros: {
            std::vector<uint8_t> file = ReadFileBytes(path);
            ASSERT_EQ(file.size(), DiskSize + 512);
            std::vector<uint8_t> header(file.begin(), file.begin() + HeaderLength);
            EXPECT_EQ(
                UnlockVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(Good.c_str())), 0u);
            // Sectors not yet written read as zeros.
            const size_t firstUnwritten = c.fault.op == Op::WriteFile ? 1024 : 512;
            for (size_t i =
                     firstUnwritten + (c.fault.shortenTo > 0 ? size_t(c.fault.shortenTo) : 0);
                 i < file.size(); ++i) {
                ASSERT_EQ(file[i], 0) << "byte " << i;
            }
            break;
        }
        }
    }
}

TEST_F(Faults, CreationLeavesNoSecretInFreedMemory) {
    tv::testcontrols::RecordFreedBlocks(true);
    ASSERT_EQ(CreateDisk(W(dir_.widePath("v")), W(Good), DiskSize, 0), TV_CREATE_OK);
    // Recording stops before the test unlocks the header and derives the key itself, so those
    // steps add no freed blocks of their own to the search.
    tv::testcontrols::RecordFreedBlocks(false);
    std::vector<uint8_t> file = ReadFileBytes(dir_.file("v"));
    std::vector<uint8_t> header(file.begin(), file.begin() + HeaderLength);
    // Unlocking works in place on this copy, which afterwards holds the plain vault key searched
    // for below. The salt is read from the untouched file bytes.
    ASSERT_EQ(UnlockVaultHeader(header.data(), reinterpret_cast<const WCHAR*>(Good.c_str())), 0u);
    uint8_t passwordKey[32];
    DeriveVaultKey(reinterpret_cast<const WCHAR*>(Good.c_str()), file.data() + field::Salt,
                   passwordKey);
    const auto* passwordBytes = reinterpret_cast<const uint8_t*>(Good.data());

    std::vector<std::vector<uint8_t>> freed = tv::testcontrols::FreedBlocks();
    // Without a recorded block the loop below would pass having checked nothing.
    ASSERT_FALSE(freed.empty());
    for (const auto& block : freed) {
        EXPECT_FALSE(Contains(block, passwordBytes, Good.size() * 2));
        EXPECT_FALSE(Contains(block, passwordKey, 16));
        // The two 16-byte halves of the vault key are searched separately, so a block that kept
        // just one of them is still caught.
        EXPECT_FALSE(Contains(block, header.data() + field::VaultKey, 16));
        EXPECT_FALSE(Contains(block, header.data() + field::VaultKey + 16, 16));
    }

    // The cipher context, the header and the password key were locked, then unlocked.
    auto locks = tv::testcontrols::LockCalls();
    auto count = [&](bool lock, size_t size) {
        size_t n = 0;
        for (const auto& call : locks) {
            n += (call.lock == lock && call.size == size) ? 1 : 0;
        }
        return n;
    };
    for (size_t size : {size_t(570), size_t(205), size_t(32)}) {
        SCOPED_TRACE(size);
        EXPECT_GE(count(true, size), 1u);
        // Calls are matched by size alone, and a size may be locked more than once, so the test
        // asks for at least one lock and as many unlocks as locks.
        EXPECT_EQ(count(true, size), count(false, size));
    }
}
