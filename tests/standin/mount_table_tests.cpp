// The stand-in's mount table, driven with the library's own records.
#include "api/driver_records.h"
#include "mount_record.h"
#include "mount_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using standin::VaultCheck;

struct FakeCheck {
    VaultCheck answer = VaultCheck::Opens;
    int calls = 0;
    std::vector<uint8_t> path;
    std::vector<uint8_t> password;

    static VaultCheck Run(void* context, const uint8_t* path, uint32_t pathLength,
                          const uint8_t* password, uint32_t passwordLength) {
        auto* self = static_cast<FakeCheck*>(context);
        ++self->calls;
        self->path.assign(path, path + pathLength);
        self->password.assign(password, password + passwordLength);
        return self->answer;
    }
};

template <class Record> std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

std::vector<uint8_t> PathBytes(const std::u16string& path) {
    std::vector<uint8_t> bytes(path.size() * 2);
    std::memcpy(bytes.data(), path.data(), bytes.size());
    return bytes;
}

class MountTable : public ::testing::Test {
  protected:
    std::unique_ptr<standin::State> state = std::make_unique<standin::State>();
    FakeCheck check;

    standin::Outcome Call(uint32_t code, std::vector<uint8_t>& buffer) {
        return standin::HandleControl(state.get(), code, buffer.data(), uint32_t(buffer.size()),
                                      uint32_t(buffer.size()), &FakeCheck::Run, &check);
    }

    int32_t Mount(uint8_t index, const std::u16string& path,
                  const std::u16string& password = u"password1") {
        auto bytes = Bytes(*MountRecord(index, path, password));
        const auto outcome = Call(IOCTL_VAULT_MOUNT, bytes);
        EXPECT_TRUE(outcome.Success);
        EXPECT_EQ(outcome.ReplyBytes, sizeof(MountRequest));
        int32_t status;
        std::memcpy(&status, bytes.data(), 4);
        return status;
    }

    uint32_t Dismount(uint8_t index) {
        DismountRequest request{};
        request.DriveIndex = index;
        auto bytes = Bytes(request);
        EXPECT_TRUE(Call(IOCTL_VAULT_DISMOUNT, bytes).Success);
        return tvt::Le32(bytes.data());
    }

    uint8_t IsVault(uint8_t index) {
        DriveVaultQuery query{};
        query.DriveIndex = index;
        auto bytes = Bytes(query);
        EXPECT_TRUE(Call(IOCTL_VAULT_IS_DRIVE_VAULT, bytes).Success);
        return bytes[1];
    }

    // IsMounted and DriveIndex of a file status query.
    std::pair<uint8_t, uint8_t> FileStatus(const std::u16string& path) {
        auto query = std::make_unique<VaultFileStatusQuery>();
        std::memset(query.get(), 0, sizeof(*query));
        query->PathLength = uint16_t(path.size() * 2);
        std::memcpy(query->Path, path.data(), path.size() * 2);
        auto bytes = Bytes(*query);
        EXPECT_TRUE(Call(IOCTL_VAULT_FILE_STATUS, bytes).Success);
        return {bytes[1], bytes[0]};
    }

    std::vector<uint8_t> FromLetter(uint8_t index) {
        std::vector<uint8_t> bytes(sizeof(VaultFromDriveLetterQuery), 0);
        bytes[0] = index;
        EXPECT_TRUE(Call(IOCTL_VAULT_FROM_DRIVE_LETTER, bytes).Success);
        const uint32_t length = tvt::Le32(bytes.data() + 4);
        return std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 8 + length);
    }

    StandinCounters Counters() {
        std::vector<uint8_t> bytes(sizeof(StandinCounters));
        EXPECT_TRUE(Call(IOCTL_STANDIN_READ_COUNTERS, bytes).Success);
        StandinCounters counters;
        std::memcpy(&counters, bytes.data(), sizeof(counters));
        return counters;
    }

    template <class Record> bool Arm(uint32_t code, const Record& record) {
        auto bytes = Bytes(record);
        return Call(code, bytes).Success;
    }
};

const std::u16string VaultA = u"/srv/vaults/a.tv";
const std::u16string VaultB = u"/srv/vaults/b.tv";

TEST_F(MountTable, QueriesAnswerFromTheTable) {
    EXPECT_EQ(Mount(2, VaultA), StandinOk);
    EXPECT_EQ(Mount(25, VaultB), StandinOk);
    EXPECT_EQ(check.path, PathBytes(VaultB));
    EXPECT_EQ(check.password, PathBytes(u"password1"));

    EXPECT_EQ(IsVault(2), 1);
    EXPECT_EQ(IsVault(25), 1);
    EXPECT_EQ(IsVault(3), 0);
    EXPECT_EQ(IsVault(26), 0);
    EXPECT_EQ(FileStatus(VaultA), std::make_pair(uint8_t(1), uint8_t(2)));
    EXPECT_EQ(FileStatus(VaultB), std::make_pair(uint8_t(1), uint8_t(25)));
    EXPECT_EQ(FileStatus(u"/srv/vaults/a.tv2").first, 0);
    EXPECT_EQ(FileStatus(u"/srv/vaults/a.t").first, 0);
    EXPECT_EQ(FromLetter(2), PathBytes(VaultA)); // no terminator
    EXPECT_EQ(FromLetter(3), std::vector<uint8_t>{});
    EXPECT_EQ(FromLetter(200), std::vector<uint8_t>{});

    const auto counters = Counters();
    EXPECT_EQ(counters.SuccessfulMounts, 2u);
    EXPECT_EQ(counters.Requests[StandinFunctionMount], 2u);
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 4u);
    EXPECT_EQ(counters.Requests[StandinFunctionFileStatus], 4u);
    EXPECT_EQ(counters.Requests[StandinFunctionFromDriveLetter], 3u);
}

TEST_F(MountTable, RefusedMountsLeaveTheTableAlone) {
    ASSERT_EQ(Mount(4, VaultA), StandinOk);
    struct Case {
        const char* what;
        uint8_t index;
        std::u16string path;
        VaultCheck answer;
        int32_t status;
        bool checked;
    } cases[] = {
        {"letter beyond Z", 26, VaultB, VaultCheck::Opens, StandinBadLetter, false},
        {"letter taken", 4, VaultB, VaultCheck::Opens, StandinLetterTaken, false},
        {"path mounted elsewhere", 5, VaultA, VaultCheck::Opens, StandinAlreadyMounted, false},
        {"empty path", 5, u"", VaultCheck::Opens, StandinBadRequest, false},
        {"no vault", 5, VaultB, VaultCheck::NotVault, StandinNotVault, true},
        {"wrong password", 5, VaultB, VaultCheck::WrongPassword, StandinWrongPassword, true},
        {"check failed", 5, VaultB, VaultCheck::Failed, StandinCheckFailed, true},
    };
    for (const auto& c : cases) {
        check.answer = c.answer;
        check.calls = 0;
        EXPECT_EQ(Mount(c.index, c.path), c.status) << c.what;
        EXPECT_EQ(check.calls, c.checked ? 1 : 0) << c.what;
        EXPECT_EQ(IsVault(5), 0) << c.what;
        EXPECT_EQ(FromLetter(4), PathBytes(VaultA)) << c.what;
    }

    auto odd = MountRecord(6, VaultB, u"password1");
    odd->PathLength = 3;
    auto bytes = Bytes(*odd);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(int32_t(tvt::Le32(bytes.data())), StandinBadRequest);
    auto longPassword = MountRecord(6, VaultB, u"password1");
    longPassword->PasswordLength = 514;
    bytes = Bytes(*longPassword);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(int32_t(tvt::Le32(bytes.data())), StandinBadRequest);
    EXPECT_EQ(Counters().SuccessfulMounts, 1u);
}

TEST_F(MountTable, FullLengthPasswordReachesTheCheckWhole) {
    const std::u16string password(256, u'p');
    auto request = MountRecord(0, VaultA, password); // fills the field, no terminator
    auto bytes = Bytes(*request);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(check.password, PathBytes(password));
}

TEST_F(MountTable, DismountFreesTheLetter) {
    ASSERT_EQ(Mount(7, VaultA), StandinOk);
    EXPECT_EQ(Dismount(8), uint32_t(StandinNotMounted));
    EXPECT_EQ(Dismount(26), uint32_t(StandinNotMounted));
    EXPECT_EQ(Dismount(7), 0u);
    EXPECT_EQ(IsVault(7), 0);
    EXPECT_EQ(FileStatus(VaultA).first, 0);
    EXPECT_EQ(Dismount(7), uint32_t(StandinNotMounted));
    EXPECT_EQ(Mount(9, VaultA), StandinOk); // the path is free again
    EXPECT_EQ(Counters().SuccessfulDismounts, 1u);
}

TEST_F(MountTable, ShortBuffersAndUnknownCodesFail) {
    const uint32_t codes[] = {IOCTL_VAULT_MOUNT, IOCTL_VAULT_DISMOUNT, IOCTL_VAULT_IS_DRIVE_VAULT,
                              IOCTL_VAULT_FILE_STATUS, IOCTL_VAULT_FROM_DRIVE_LETTER};
    const size_t sizes[] = {sizeof(MountRequest), sizeof(DismountRequest), sizeof(DriveVaultQuery),
                            sizeof(VaultFileStatusQuery), sizeof(VaultFromDriveLetterQuery)};
    for (int i = 0; i < 5; ++i) {
        std::vector<uint8_t> bytes(sizes[i] - 1, 0);
        EXPECT_FALSE(Call(codes[i], bytes).Success) << codes[i];
    }
    std::vector<uint8_t> bytes(64, 0);
    EXPECT_FALSE(
        Call(CTL_CODE(FILE_DEVICE_UNKNOWN, 6, METHOD_BUFFERED, FILE_ANY_ACCESS), bytes).Success);
    EXPECT_FALSE(Call(0x220007, bytes).Success); // function 1, another method
    const auto counters = Counters();
    EXPECT_EQ(counters.Requests[0], 2u);
    for (uint32_t f = 1; f <= 5; ++f) {
        EXPECT_EQ(counters.Requests[f], 1u);
    }
    EXPECT_EQ(counters.SuccessfulMounts, 0u);
}

TEST_F(MountTable, FailNextFailsOneMatchingRequest) {
    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinAnyFunction}));
    auto bytes = Bytes(*MountRecord(1, VaultA, u"password1"));
    EXPECT_FALSE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(check.calls, 0);
    EXPECT_EQ(IsVault(1), 0); // not mounted, and this one passes again
    EXPECT_EQ(Mount(1, VaultA), StandinOk);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinFunctionFromDriveLetter}));
    EXPECT_EQ(IsVault(1), 1);
    bytes.assign(sizeof(VaultFromDriveLetterQuery), 0);
    bytes[0] = 1;
    EXPECT_FALSE(Call(IOCTL_VAULT_FROM_DRIVE_LETTER, bytes).Success);
    EXPECT_EQ(FromLetter(1), PathBytes(VaultA));
    EXPECT_EQ(Counters().FaultsFired, 2u);
}

TEST_F(MountTable, StatusAndReplyByteReplaceOneReply) {
    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{StandinAnyFunction, -9}));
    EXPECT_EQ(IsVault(1), 0); // queries leave a status fault armed
    EXPECT_EQ(Mount(1, VaultA), -9);
    EXPECT_EQ(IsVault(1), 1); // carried out all the same
    EXPECT_EQ(Mount(2, VaultB), StandinOk);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{StandinFunctionDismount, 5}));
    EXPECT_EQ(Mount(3, u"/c.tv"), StandinOk);
    EXPECT_EQ(Dismount(2), 5u);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_REPLY_BYTE,
                    StandinReplyByteRecord{StandinFunctionIsDriveVault, 1, 2, {}}));
    EXPECT_EQ(FileStatus(VaultA).first, 1);
    EXPECT_EQ(IsVault(1), 2);
    EXPECT_EQ(IsVault(1), 1);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_REPLY_BYTE,
                    StandinReplyByteRecord{StandinAnyFunction, 12, 0xAB, {}}));
    EXPECT_EQ(IsVault(1), 1); // offset past the 12-byte reply: ignored, and spent
    EXPECT_EQ(FileStatus(VaultA), std::make_pair(uint8_t(1), uint8_t(1)));
}

TEST_F(MountTable, MalformedControlRecordsAreRefused) {
    EXPECT_FALSE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{6}));
    EXPECT_FALSE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{3, -1}));
    EXPECT_FALSE(Arm(IOCTL_STANDIN_SET_REPLY_BYTE, StandinReplyByteRecord{6, 0, 0, {}}));
    std::vector<uint8_t> shortRecord(3, 0);
    EXPECT_FALSE(Call(IOCTL_STANDIN_FAIL_NEXT, shortRecord).Success);
    shortRecord.assign(sizeof(StandinCounters) - 1, 0);
    EXPECT_FALSE(Call(IOCTL_STANDIN_READ_COUNTERS, shortRecord).Success);
    EXPECT_EQ(Mount(0, VaultA), StandinOk); // nothing was armed
}

TEST_F(MountTable, ResetKeepsOnlyOpenHandles) {
    standin::NoteHandleOpened(state.get());
    standin::NoteHandleOpened(state.get());
    standin::NoteHandleClosed(state.get());
    ASSERT_EQ(Mount(0, VaultA), StandinOk);
    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinAnyFunction}));
    std::vector<uint8_t> none;
    ASSERT_TRUE(Call(IOCTL_STANDIN_RESET, none).Success);

    EXPECT_EQ(IsVault(0), 0); // table empty, fault gone
    const auto counters = Counters();
    EXPECT_EQ(counters.OpenHandles, 1u);
    EXPECT_EQ(counters.SuccessfulMounts, 0u);
    EXPECT_EQ(counters.Requests[StandinFunctionMount], 0u);
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 1u);
}

bool Zero(const uint8_t* begin, const uint8_t* end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

TEST_F(MountTable, KeepsNoRequestUnlessRecording) {
    EXPECT_EQ(Mount(3, VaultA, u"password1"), StandinOk);
    EXPECT_EQ(IsVault(3), 1);
    std::vector<uint8_t> bytes(sizeof(StandinLastRequest) + sizeof(MountRequest), 0xEE);
    const auto outcome = Call(IOCTL_STANDIN_LAST_REQUEST, bytes);
    EXPECT_FALSE(outcome.Success);
    EXPECT_EQ(outcome.ReplyBytes, 0u);
    EXPECT_EQ(state->Last.Code, 0u);
    EXPECT_EQ(state->Last.Length, 0u);
    EXPECT_TRUE(Zero(std::begin(state->LastBytes), std::end(state->LastBytes)));
}

TEST_F(MountTable, ResetWipesTheRecordedRequestAndKeepsRecording) {
    state->RecordRequests = 1;
    EXPECT_EQ(Mount(3, VaultA, u"password1"), StandinOk);
    ASSERT_EQ(state->Last.Code, IOCTL_VAULT_MOUNT);
    std::vector<uint8_t> none;
    ASSERT_TRUE(Call(IOCTL_STANDIN_RESET, none).Success);
    EXPECT_EQ(state->RecordRequests, 1);
    EXPECT_EQ(state->Last.Code, 0u);
    EXPECT_TRUE(Zero(std::begin(state->LastBytes), std::end(state->LastBytes)));

    // A shorter request replaces the mount's copy whole.
    EXPECT_EQ(Mount(3, VaultA, u"password1"), StandinOk);
    EXPECT_EQ(IsVault(3), 1);
    EXPECT_EQ(state->Last.Length, sizeof(DriveVaultQuery));
    EXPECT_TRUE(
        Zero(std::begin(state->LastBytes) + sizeof(DriveVaultQuery), std::end(state->LastBytes)));
}

TEST_F(MountTable, LastRequestGivesTheBytesAsTheyCame) {
    state->RecordRequests = 1;
    std::vector<uint8_t> bytes(sizeof(StandinLastRequest) + 100, 0xEE);
    ASSERT_TRUE(Call(IOCTL_STANDIN_LAST_REQUEST, bytes).Success);
    EXPECT_EQ(tvt::Le32(bytes.data()), 0u);

    auto request = MountRecord(3, VaultA, u"password1");
    request->Options = 0x12345678;
    const auto sent = Bytes(*request);
    EXPECT_EQ(Mount(3, VaultA), StandinOk);
    auto mount = sent;
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, mount).Success); // refused: the letter is taken

    bytes.assign(sizeof(StandinLastRequest) + sizeof(MountRequest), 0);
    const auto outcome = Call(IOCTL_STANDIN_LAST_REQUEST, bytes);
    ASSERT_TRUE(outcome.Success);
    EXPECT_EQ(outcome.ReplyBytes, bytes.size());
    EXPECT_EQ(tvt::Le32(bytes.data()), IOCTL_VAULT_MOUNT);
    EXPECT_EQ(tvt::Le32(bytes.data() + 4), sizeof(MountRequest));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), bytes.begin() + 8));

    bytes.assign(sizeof(StandinLastRequest) + 16, 0);
    EXPECT_EQ(Call(IOCTL_STANDIN_LAST_REQUEST, bytes).ReplyBytes, 24u); // as much as fits
}

// A stand-in that serves disks: attaching may fail, releasing may refuse.
struct FakeDisks {
    bool attaches = true;
    int32_t refusal = 0;
    std::vector<uint32_t> attached;
    std::vector<std::pair<uint32_t, bool>> released; // letter, force
    FakeCheck check;

    static VaultCheck Check(void* context, const uint8_t* path, uint32_t pathLength,
                            const uint8_t* password, uint32_t passwordLength) {
        return FakeCheck::Run(&static_cast<FakeDisks*>(context)->check, path, pathLength, password,
                              passwordLength);
    }
    static bool Attach(void* context, uint32_t index, const uint8_t*, uint32_t, uint32_t) {
        auto* self = static_cast<FakeDisks*>(context);
        self->attached.push_back(index);
        return self->attaches;
    }
    static int32_t Release(void* context, uint32_t index, bool force) {
        auto* self = static_cast<FakeDisks*>(context);
        self->released.push_back({index, force});
        return force ? 0 : self->refusal;
    }
};

TEST_F(MountTable, ServingHooksDecideMountsAndDismounts) {
    FakeDisks disks;
    const standin::VaultHooks hooks{FakeDisks::Check, FakeDisks::Attach, FakeDisks::Release,
                                    &disks};
    auto call = [&](uint32_t code, std::vector<uint8_t>& bytes) {
        return standin::HandleControl(state.get(), code, bytes.data(), uint32_t(bytes.size()),
                                      uint32_t(bytes.size()), hooks);
    };
    auto mount = [&](uint8_t index) {
        auto bytes = Bytes(*MountRecord(index, VaultA, u"password1"));
        EXPECT_TRUE(call(IOCTL_VAULT_MOUNT, bytes).Success);
        // The reply carries no password: the check has had it.
        EXPECT_TRUE(std::all_of(bytes.begin() + 65554, bytes.begin() + 66066,
                                [](uint8_t b) { return b == 0; }));
        return int32_t(tvt::Le32(bytes.data()));
    };
    auto dismount = [&](uint8_t index, uint32_t options) {
        DismountRequest request{};
        request.DriveIndex = index;
        request.Options = options;
        auto bytes = Bytes(request);
        EXPECT_TRUE(call(IOCTL_VAULT_DISMOUNT, bytes).Success);
        return int32_t(tvt::Le32(bytes.data()));
    };

    disks.attaches = false;
    EXPECT_EQ(mount(4), StandinNotServed);
    EXPECT_EQ(IsVault(4), 0);
    EXPECT_EQ(Counters().SuccessfulMounts, 0u);
    disks.attaches = true;
    EXPECT_EQ(mount(4), StandinOk);
    EXPECT_EQ(disks.check.password, PathBytes(u"password1"));
    EXPECT_EQ(disks.attached, (std::vector<uint32_t>{4, 4}));

    disks.refusal = StandinDiskInUse;
    EXPECT_EQ(dismount(4, 0), StandinDiskInUse);
    EXPECT_EQ(IsVault(4), 1);
    EXPECT_EQ(dismount(4, 1), StandinOk);
    EXPECT_EQ(IsVault(4), 0);
    EXPECT_EQ(dismount(4, 1), StandinNotMounted); // no release for a free letter

    EXPECT_EQ(mount(9), StandinOk);
    std::vector<uint8_t> none;
    ASSERT_TRUE(call(IOCTL_STANDIN_RESET, none).Success);
    EXPECT_EQ(IsVault(9), 0);
    const std::vector<std::pair<uint32_t, bool>> released = {{4, false}, {4, true}, {9, true}};
    EXPECT_EQ(disks.released, released);
}

} // namespace
