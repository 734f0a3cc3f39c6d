// The stand-in's mount table, driven with the library's own records.
#include "driver_records.h"
#include "mount_record.h"
#include "mount_table.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using tv::standin::VaultCheck;

// Plays the vault check for the table: the test picks the answer beforehand, and the struct keeps
// the path and password it was handed. A count of 0 in calls shows that the table refused a mount
// before asking.
struct FakeCheck {
    VaultCheck answer = VaultCheck::Opens;
    tv::standin::VaultIdentity identity{};
    int calls = 0;
    std::vector<uint8_t> path;
    std::vector<uint8_t> password;

    // Static so that it can be passed as a plain function pointer; the object it works on comes
    // back through the context argument.
    static VaultCheck Run(void* context, const tv::standin::Caller&, const MountRequest& request,
                          tv::standin::OpenedVault* opened) {
        auto* self = static_cast<FakeCheck*>(context);
        ++self->calls;
        // PathLength counts bytes, not UTF-16 units: the 16 characters of "/srv/vaults/a.tv" give
        // 32. The bytes are copied because the request lives in a buffer that is gone once the
        // fixture's Mount returns.
        self->path.assign(TextBytes(request.Path), TextBytes(request.Path) + request.PathLength);
        self->password.assign(TextBytes(request.Password),
                              TextBytes(request.Password) + request.PasswordLength);
        // Written whatever the answer is. It stays all zero here, so VaultA and VaultB come with
        // the same identity and are still expected to mount side by side: without an Identify hook
        // the table goes by path.
        opened->Identity = self->identity;
        return self->answer;
    }
};

// Turns a record into the byte buffer that HandleControl reads and then overwrites with its reply.
// The vector is exactly sizeof(Record) long, which becomes the request's size, and the record
// passed in keeps what was sent. Record must be trivially copyable.
template <class Record> std::vector<uint8_t> Bytes(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

// The bytes as they stand in a request: two for each UTF-16 unit, no terminator, so u"v.tv" gives
// 8. Used for passwords as well as paths.
std::vector<uint8_t> PathBytes(const std::u16string& path) {
    std::vector<uint8_t> bytes(path.size() * 2);
    std::memcpy(bytes.data(), path.data(), bytes.size());
    return bytes;
}

// Drives HandleControl directly on a table in memory, with no device or handle in between.
// GoogleTest builds a new fixture for each test, so mounts, counters and armed faults do not carry
// over from one test to the next.
class MountTable : public ::testing::Test {
  protected:
    std::unique_ptr<tv::standin::State> state = [] {
        auto made = std::make_unique<tv::standin::State>();
        // Without this the requests behind Arm, Counters and the resets would be refused;
        // MountTableControls at the end covers that case.
        made->TestControls = 1; // as in a test build
        return made;
    }();
    // Its address goes along as the context of every request sent through Call, so a test sets the
    // answer before a mount and reads the recorded bytes after it.
    FakeCheck check;

    // Sends one request in place: the buffer serves as input and output, with its size given for
    // both, and holds the reply afterwards. Anyone who needs the bytes as sent must copy them
    // first.
    tv::standin::Outcome Call(uint32_t code, std::vector<uint8_t>& buffer) {
        return tv::standin::HandleControl(state.get(), code, buffer.data(), uint32_t(buffer.size()),
                                          uint32_t(buffer.size()), &FakeCheck::Run, &check);
    }

    // Returns the table's verdict on a mount. A refused mount is still a request that succeeded
    // with a full-length reply; the refusal is in the status, which takes the first four bytes of
    // the record. Tests for requests that fail outright therefore use Call instead.
    int32_t Mount(uint8_t index, const std::u16string& path,
                  const std::u16string& password = u"password1") {
        auto bytes = Bytes(*NewMountRequest(index, path, password));
        const auto outcome = Call(IOCTL_VAULT_MOUNT, bytes);
        EXPECT_TRUE(outcome.Success);
        EXPECT_EQ(outcome.ReplyBytes, sizeof(MountRequest));
        int32_t status;
        std::memcpy(&status, bytes.data(), 4);
        return status;
    }

    // Leaves Options at 0, which asks for a dismount without force. The status comes back
    // unsigned, hence the casts of the Standin constants where it is compared.
    uint32_t Dismount(uint8_t index) {
        DismountRequest request{};
        request.DriveIndex = index;
        auto bytes = Bytes(request);
        EXPECT_TRUE(Call(IOCTL_VAULT_DISMOUNT, bytes).Success);
        return tv::test::Le32(bytes.data());
    }

    // The letter goes in byte 0 and the answer comes back in byte 1. It is returned as a raw byte,
    // not a bool, so that a planted value such as 2 can be told from 1.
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
        // Clears the whole record, padding included, so that the bytes copied out below are the
        // same for the same path.
        std::memset(query.get(), 0, sizeof(*query));
        query->PathLength = uint16_t(path.size() * 2);
        std::memcpy(query->Path, path.data(), path.size() * 2);
        auto bytes = Bytes(*query);
        EXPECT_TRUE(Call(IOCTL_VAULT_FILE_STATUS, bytes).Success);
        // The pair swaps the record's order: the mounted flag is byte 1 and comes first, the
        // letter is byte 0 and comes second.
        return {bytes[1], bytes[0]};
    }

    // Returns the path bytes the table holds for a letter. The reply has its length in bytes 4 to
    // 7 and the path from byte 8 on; the length counts bytes, and 0 for a letter with no vault
    // gives an empty vector.
    std::vector<uint8_t> FromLetter(uint8_t index) {
        std::vector<uint8_t> bytes(sizeof(VaultFromDriveLetterQuery), 0);
        bytes[0] = index;
        EXPECT_TRUE(Call(IOCTL_VAULT_FROM_DRIVE_LETTER, bytes).Success);
        const uint32_t length = tv::test::Le32(bytes.data() + 4);
        return std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 8 + length);
    }

    // Reads the counters through the control request, not from the state, so it works while
    // TestControls is set and no fault stands in its way.
    StandinCounters Counters() {
        std::vector<uint8_t> bytes(sizeof(StandinCounters));
        EXPECT_TRUE(Call(IOCTL_STANDIN_READ_COUNTERS, bytes).Success);
        StandinCounters counters;
        std::memcpy(&counters, bytes.data(), sizeof(counters));
        return counters;
    }

    // Sends a control record and tells whether the table accepted it, so the same helper serves
    // for planting faults and for checking that a malformed record is refused.
    template <class Record> bool Arm(uint32_t code, const Record& record) {
        auto bytes = Bytes(record);
        return Call(code, bytes).Success;
    }
};

const std::u16string VaultA = u"/srv/vaults/a.tv";
const std::u16string VaultB = u"/srv/vaults/b.tv";

// Letters 2 and 25 are C and Z, the last valid one. The queries must then agree with each other
// and with the counters.
TEST_F(MountTable, QueriesAnswerFromTheTable) {
    EXPECT_EQ(Mount(2, VaultA), StandinOk);
    EXPECT_EQ(Mount(25, VaultB), StandinOk);
    // FakeCheck overwrites its copies at every run, so these are the bytes of the second mount.
    EXPECT_EQ(check.path, PathBytes(VaultB));
    EXPECT_EQ(check.password, PathBytes(u"password1"));

    EXPECT_EQ(IsVault(2), 1);
    EXPECT_EQ(IsVault(25), 1);
    EXPECT_EQ(IsVault(3), 0);
    // 26 is one past Z. A query for it is still expected to succeed and to answer "no vault", as
    // is the path query for 200 below.
    EXPECT_EQ(IsVault(26), 0);
    EXPECT_EQ(FileStatus(VaultA), std::make_pair(uint8_t(1), uint8_t(2)));
    EXPECT_EQ(FileStatus(VaultB), std::make_pair(uint8_t(1), uint8_t(25)));
    // One character more and one less than a mounted path: a match needs equal lengths as well as
    // equal bytes, so neither prefix counts.
    EXPECT_EQ(FileStatus(u"/srv/vaults/a.tv2").first, 0);
    EXPECT_EQ(FileStatus(u"/srv/vaults/a.t").first, 0);
    EXPECT_EQ(FromLetter(2), PathBytes(VaultA)); // no terminator
    EXPECT_EQ(FromLetter(3), std::vector<uint8_t>{});
    EXPECT_EQ(FromLetter(200), std::vector<uint8_t>{});

    // The counters follow the requests made above, those for free or impossible letters included:
    // four IsVault calls, four FileStatus calls and three FromLetter calls.
    const auto counters = Counters();
    EXPECT_EQ(counters.SuccessfulMounts, 2u);
    EXPECT_EQ(counters.Requests[StandinFunctionMount], 2u);
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 4u);
    EXPECT_EQ(counters.Requests[StandinFunctionFileStatus], 4u);
    EXPECT_EQ(counters.Requests[StandinFunctionFromDriveLetter], 3u);
}

// The table makes its own tests on letter and path before it runs the check, so a password is not
// tried for a mount that cannot happen. The checked field states for each case which side of that
// line it falls on.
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
        // The count is cleared for each case; otherwise the expected 0 or 1 would include the runs
        // of earlier cases and of the first mount.
        check.calls = 0;
        EXPECT_EQ(Mount(c.index, c.path), c.status) << c.what;
        EXPECT_EQ(check.calls, c.checked ? 1 : 0) << c.what;
        EXPECT_EQ(IsVault(5), 0) << c.what;
        // Letter 4 must keep its first vault even in the case that tried to mount another one
        // there.
        EXPECT_EQ(FromLetter(4), PathBytes(VaultA)) << c.what;
    }

    auto odd = NewMountRequest(6, VaultB, u"password1");
    // Three bytes end in the middle of a UTF-16 unit, so the length is refused although it would
    // fit.
    odd->PathLength = 3;
    auto bytes = Bytes(*odd);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(int32_t(tv::test::Le32(bytes.data())), StandinBadRequest);
    auto longPassword = NewMountRequest(6, VaultB, u"password1");
    // 514 bytes are 257 units, one more than the password field holds. Believing the length would
    // read past the field.
    longPassword->PasswordLength = 514;
    bytes = Bytes(*longPassword);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(int32_t(tv::test::Le32(bytes.data())), StandinBadRequest);
    // The one success is the mount that set the test up; none of the nine refusals may count.
    EXPECT_EQ(Counters().SuccessfulMounts, 1u);
}

// 256 units are 512 bytes, the whole field, which leaves no room for a zero at the end. The
// password must be delimited by PasswordLength: a search for a terminator would run on into the
// fields behind it.
TEST_F(MountTable, FullLengthPasswordReachesTheCheckWhole) {
    const std::u16string password(256, u'p');
    auto request = NewMountRequest(0, VaultA, password); // fills the field, no terminator
    auto bytes = Bytes(*request);
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    EXPECT_EQ(check.password, PathBytes(password));
}

// A dismount must release both the letter and the path, and a letter without a vault must say so
// instead of succeeding quietly.
TEST_F(MountTable, DismountFreesTheLetter) {
    ASSERT_EQ(Mount(7, VaultA), StandinOk);
    // A free letter and one beyond Z get the same status, and the request itself still succeeds.
    EXPECT_EQ(Dismount(8), uint32_t(StandinNotMounted));
    EXPECT_EQ(Dismount(26), uint32_t(StandinNotMounted));
    EXPECT_EQ(Dismount(7), 0u);
    EXPECT_EQ(IsVault(7), 0);
    EXPECT_EQ(FileStatus(VaultA).first, 0);
    EXPECT_EQ(Dismount(7), uint32_t(StandinNotMounted));
    EXPECT_EQ(Mount(9, VaultA), StandinOk); // the path is free again
    // Four dismounts were asked for, on 8, 26 and twice on 7, and one took effect.
    EXPECT_EQ(Counters().SuccessfulDismounts, 1u);
}

// Here the request itself fails, unlike a refused mount: there is no complete record to write a
// status into.
TEST_F(MountTable, ShortBuffersAndUnknownCodesFail) {
    const uint32_t codes[] = {IOCTL_VAULT_MOUNT, IOCTL_VAULT_DISMOUNT, IOCTL_VAULT_IS_DRIVE_VAULT,
                              IOCTL_VAULT_FILE_STATUS, IOCTL_VAULT_FROM_DRIVE_LETTER};
    // Runs parallel to codes: the entry at i is the record size for the code at i, so the two
    // lists must be changed together.
    const size_t sizes[] = {sizeof(MountRequest), sizeof(DismountRequest), sizeof(DriveVaultQuery),
                            sizeof(VaultFileStatusQuery), sizeof(VaultFromDriveLetterQuery)};
    for (int i = 0; i < 5; ++i) {
        // One byte short of the record is the tightest case; a size check that is off by one would
        // let it through.
        std::vector<uint8_t> bytes(sizes[i] - 1, 0);
        EXPECT_FALSE(Call(codes[i], bytes).Success) << codes[i];
    }
    std::vector<uint8_t> bytes(64, 0);
    EXPECT_FALSE(Call(DriverControlCode(6), bytes).Success);
    // In a Windows control code the low two bits are the method and the twelve above them the
    // function. 0x220007 & 3 is 3 and (0x220007 >> 2) & 0xFFF is 1, so a table that looked at the
    // function number alone would take this for a known request.
    EXPECT_FALSE(Call(0x220007, bytes).Success); // function 1, another method
    const auto counters = Counters();
    // Slot 0 gathers the codes the table does not know, here the two above. The right function
    // number in the second does not move it to slot 1.
    EXPECT_EQ(counters.Requests[0], 2u);
    for (uint32_t f = 1; f <= 5; ++f) {
        // A request counts for its function as soon as its code is known, even when its buffer
        // turns out too short.
        EXPECT_EQ(counters.Requests[f], 1u);
    }
    EXPECT_EQ(counters.SuccessfulMounts, 0u);
}

// A planted failure strikes before the request does anything, and it is used up by the first
// request that matches.
TEST_F(MountTable, FailNextFailsOneMatchingRequest) {
    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinAnyFunction}));
    auto bytes = Bytes(*NewMountRequest(1, VaultA, u"password1"));
    EXPECT_FALSE(Call(IOCTL_VAULT_MOUNT, bytes).Success);
    // The failure comes ahead of the check, so the password was not looked at.
    EXPECT_EQ(check.calls, 0);
    EXPECT_EQ(IsVault(1), 0); // not mounted, and this one passes again
    EXPECT_EQ(Mount(1, VaultA), StandinOk);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinFunctionFromDriveLetter}));
    // A fault for one function lets the others pass and stays armed until its own function is
    // called.
    EXPECT_EQ(IsVault(1), 1);
    bytes.assign(sizeof(VaultFromDriveLetterQuery), 0);
    bytes[0] = 1;
    EXPECT_FALSE(Call(IOCTL_VAULT_FROM_DRIVE_LETTER, bytes).Success);
    EXPECT_EQ(FromLetter(1), PathBytes(VaultA));
    EXPECT_EQ(Counters().FaultsFired, 2u);
}

// These two faults alter the reply and not the work: the request is carried out, then its status
// or one byte of its reply is replaced once.
TEST_F(MountTable, StatusAndReplyByteReplaceOneReply) {
    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{StandinAnyFunction, -9}));
    EXPECT_EQ(IsVault(1), 0); // queries leave a status fault armed
    // The caller is told -9 while the letter is in fact taken, which is how a client can be shown
    // a reply that disagrees with the table.
    EXPECT_EQ(Mount(1, VaultA), -9);
    EXPECT_EQ(IsVault(1), 1); // carried out all the same
    EXPECT_EQ(Mount(2, VaultB), StandinOk);

    ASSERT_TRUE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{StandinFunctionDismount, 5}));
    // A fault planted for dismounts does not touch this mount's status and waits for the dismount
    // below.
    EXPECT_EQ(Mount(3, u"/c.tv"), StandinOk);
    EXPECT_EQ(Dismount(2), 5u);

    // The record names function, offset and value: byte 1 of an IsDriveVault reply, the answer
    // itself, becomes 2. The file status query in between must leave it armed.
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

// A bad control record has to be refused when it is sent, or a test would go on believing that a
// fault is armed.
TEST_F(MountTable, MalformedControlRecordsAreRefused) {
    // Functions run from 1 to 5, so 6 is the first number out of range.
    EXPECT_FALSE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{6}));
    // Being within 1 to 5 is not enough for this record: 3 is refused, since a status fault is for
    // requests that answer with a status.
    EXPECT_FALSE(Arm(IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{3, -1}));
    EXPECT_FALSE(Arm(IOCTL_STANDIN_SET_REPLY_BYTE, StandinReplyByteRecord{6, 0, 0, {}}));
    std::vector<uint8_t> shortRecord(3, 0);
    EXPECT_FALSE(Call(IOCTL_STANDIN_FAIL_NEXT, shortRecord).Success);
    // The counters are given whole or not at all: one byte too little room fails the request,
    // where the last-request control cuts its reply to fit.
    shortRecord.assign(sizeof(StandinCounters) - 1, 0);
    EXPECT_FALSE(Call(IOCTL_STANDIN_READ_COUNTERS, shortRecord).Success);
    EXPECT_EQ(Mount(0, VaultA), StandinOk); // nothing was armed
}

// A reset closes nobody's handle, so that count has to survive it: two opened and one closed leave
// 1. Later tests show that the settings RecordRequests and LettersPerUser survive as well.
TEST_F(MountTable, ResetKeepsOnlyOpenHandles) {
    tv::standin::NoteHandleOpened(state.get());
    tv::standin::NoteHandleOpened(state.get());
    tv::standin::NoteHandleClosed(state.get());
    ASSERT_EQ(Mount(0, VaultA), StandinOk);
    ASSERT_TRUE(Arm(IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{StandinAnyFunction}));
    // A reset carries no record, so an empty buffer is accepted.
    std::vector<uint8_t> none;
    ASSERT_TRUE(Call(IOCTL_STANDIN_RESET, none).Success);

    // A fault that outlived the reset would make this request fail, and IsVault checks that it
    // succeeds.
    EXPECT_EQ(IsVault(0), 0); // table empty, fault gone
    const auto counters = Counters();
    EXPECT_EQ(counters.OpenHandles, 1u);
    EXPECT_EQ(counters.SuccessfulMounts, 0u);
    EXPECT_EQ(counters.Requests[StandinFunctionMount], 0u);
    // The count starts again from the reset, so it holds just the query made above.
    EXPECT_EQ(counters.Requests[StandinFunctionIsDriveVault], 1u);
}

// True when every byte of the half-open range is 0, and also for an empty range.
bool Zero(const uint8_t* begin, const uint8_t* end) {
    return std::all_of(begin, end, [](uint8_t b) { return b == 0; });
}

// A mount request contains the password in clear, so by default no copy of it may stay in the
// state after the reply.
TEST_F(MountTable, KeepsNoRequestUnlessRecording) {
    EXPECT_EQ(Mount(3, VaultA, u"password1"), StandinOk);
    EXPECT_EQ(IsVault(3), 1);
    // There is room for the header and a whole mount request, so the refusal below cannot come
    // from a short buffer.
    std::vector<uint8_t> bytes(sizeof(StandinLastRequest) + sizeof(MountRequest), 0xEE);
    const auto outcome = Call(IOCTL_STANDIN_LAST_REQUEST, bytes);
    EXPECT_FALSE(outcome.Success);
    EXPECT_EQ(outcome.ReplyBytes, 0u);
    // The state is inspected directly, because a refused request alone would not show whether a
    // copy had been kept.
    EXPECT_EQ(state->Last.Code, 0u);
    EXPECT_EQ(state->Last.Length, 0u);
    EXPECT_TRUE(Zero(std::begin(state->LastBytes), std::end(state->LastBytes)));
}

// Recording is a setting and outlives the reset; the recorded bytes, which include a password, do
// not.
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
    // The new request is much shorter than the mount before it. Unless the rest of the buffer is
    // cleared, the tail of the mount, password included, would stay behind the new copy.
    EXPECT_TRUE(
        Zero(std::begin(state->LastBytes) + sizeof(DriveVaultQuery), std::end(state->LastBytes)));
}

// The copy must be taken before the table writes its reply, since the reply goes into the same
// buffer and would put a status over the first bytes.
TEST_F(MountTable, LastRequestGivesTheBytesAsTheyCame) {
    state->RecordRequests = 1;
    std::vector<uint8_t> bytes(sizeof(StandinLastRequest) + 100, 0xEE);
    // With recording on but nothing recorded yet the request succeeds and gives code 0; with
    // recording off it fails.
    ASSERT_TRUE(Call(IOCTL_STANDIN_LAST_REQUEST, bytes).Success);
    EXPECT_EQ(tv::test::Le32(bytes.data()), 0u);

    auto request = NewMountRequest(3, VaultA, u"password1");
    // The value marks this request: the mount sent first has Options 0, so a match below proves
    // that the later one was kept, although it was refused.
    request->Options = 0x12345678;
    const auto sent = Bytes(*request);
    EXPECT_EQ(Mount(3, VaultA), StandinOk);
    // Call overwrites its buffer, so a copy is sent and the original is kept for the comparison.
    auto mount = sent;
    ASSERT_TRUE(Call(IOCTL_VAULT_MOUNT, mount).Success); // refused: the letter is taken

    bytes.assign(sizeof(StandinLastRequest) + sizeof(MountRequest), 0);
    const auto outcome = Call(IOCTL_STANDIN_LAST_REQUEST, bytes);
    ASSERT_TRUE(outcome.Success);
    EXPECT_EQ(outcome.ReplyBytes, bytes.size());
    EXPECT_EQ(tv::test::Le32(bytes.data()), IOCTL_VAULT_MOUNT);
    EXPECT_EQ(tv::test::Le32(bytes.data() + 4), sizeof(MountRequest));
    // The reply is the code in bytes 0 to 3, the length in 4 to 7, then the request from byte 8
    // on.
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), bytes.begin() + 8));

    bytes.assign(sizeof(StandinLastRequest) + 16, 0);
    // 8 bytes of header and 16 of the request: a short buffer gets the start of the copy instead
    // of an error.
    EXPECT_EQ(Call(IOCTL_STANDIN_LAST_REQUEST, bytes).ReplyBytes, 24u); // as much as fits
}

// A stand-in that serves disks: attaching may refuse, releasing may refuse.
struct FakeDisks {
    bool attaches = true;
    // The status Attach gives while attaches is false; the table has to pass it on as the result
    // of the mount.
    int32_t attachRefusal = StandinNotServed;
    // What Release answers to a dismount without force; a forced one succeeds regardless.
    int32_t refusal = 0;
    std::vector<uint32_t> attached;
    std::vector<std::pair<uint32_t, bool>> released; // letter, force
    FakeCheck check;

    // All hooks share one context, here the FakeDisks, so the inner FakeCheck has to be picked out
    // of it before its Run can be used.
    static VaultCheck Check(void* context, const tv::standin::Caller& caller,
                            const MountRequest& request, tv::standin::OpenedVault* opened) {
        return FakeCheck::Run(&static_cast<FakeDisks*>(context)->check, caller, request, opened);
    }
    static int32_t Attach(void* context, const tv::standin::Caller&, const MountRequest& request,
                          tv::standin::OpenedVault*) {
        auto* self = static_cast<FakeDisks*>(context);
        // Noted before the answer is chosen, so refused attempts are in the list too.
        self->attached.push_back(request.DriveIndex);
        return self->attaches ? StandinOk : self->attachRefusal;
    }
    static int32_t Release(void* context, uint32_t index, bool force) {
        auto* self = static_cast<FakeDisks*>(context);
        self->released.push_back({index, force});
        return force ? 0 : self->refusal;
    }
};

// With disks behind the table, a mount holds only if Attach agrees after the check, and a letter
// is freed only if Release agrees.
TEST_F(MountTable, ServingHooksDecideMountsAndDismounts) {
    FakeDisks disks;
    // The three null entries are Discard, Identify and HoldLock, so this run has neither a lock to
    // let go nor identities to compare.
    const tv::standin::VaultHooks hooks{
        FakeDisks::Check, FakeDisks::Attach, FakeDisks::Release, &disks, nullptr, nullptr, nullptr};
    // Uses the form of HandleControl that takes a caller and a full set of hooks. It works on the
    // fixture's state, so IsVault and Counters see its mounts.
    auto call = [&](uint32_t code, std::vector<uint8_t>& bytes) {
        return tv::standin::HandleControl(state.get(), tv::standin::KernelCaller, code,
                                          bytes.data(), uint32_t(bytes.size()),
                                          uint32_t(bytes.size()), hooks);
    };
    auto mount = [&](uint8_t index) {
        auto bytes = Bytes(*NewMountRequest(index, VaultA, u"password1"));
        EXPECT_TRUE(call(IOCTL_VAULT_MOUNT, bytes).Success);
        // The reply carries no password: the check has had it.
        EXPECT_TRUE(std::all_of(bytes.begin() + 65554, bytes.begin() + 66066,
                                [](uint8_t b) { return b == 0; }));
        return int32_t(tv::test::Le32(bytes.data()));
    };
    auto dismount = [&](uint8_t index, uint32_t options) {
        DismountRequest request{};
        request.DriveIndex = index;
        request.Options = options;
        auto bytes = Bytes(request);
        EXPECT_TRUE(call(IOCTL_VAULT_DISMOUNT, bytes).Success);
        return int32_t(tv::test::Le32(bytes.data()));
    };

    // An attach's refusal is the mount's status, and the letter stays free.
    disks.attaches = false;
    for (int32_t refusal : {StandinNotServed, StandinAlreadyMounted}) {
        disks.attachRefusal = refusal;
        EXPECT_EQ(mount(4), refusal);
        EXPECT_EQ(IsVault(4), 0);
    }
    EXPECT_EQ(Counters().SuccessfulMounts, 0u);
    disks.attaches = true;
    EXPECT_EQ(mount(4), StandinOk);
    EXPECT_EQ(disks.check.password, PathBytes(u"password1"));
    // Two refused attempts and the one that held, all on letter 4, which the refusals left free.
    EXPECT_EQ(disks.attached, (std::vector<uint32_t>{4, 4, 4}));

    disks.refusal = StandinDiskInUse;
    // A disk in use keeps its letter, or the table would lose track of a disk that is still being
    // served.
    EXPECT_EQ(dismount(4, 0), StandinDiskInUse);
    EXPECT_EQ(IsVault(4), 1);
    // Options 1 asks for force, which Release receives as true.
    EXPECT_EQ(dismount(4, 1), StandinOk);
    EXPECT_EQ(IsVault(4), 0);
    EXPECT_EQ(dismount(4, 1), StandinNotMounted); // no release for a free letter

    EXPECT_EQ(mount(9), StandinOk);
    std::vector<uint8_t> none;
    // The reset goes through the hooks, so the disk on letter 9 is released, and with force,
    // before its entry is dropped.
    ASSERT_TRUE(call(IOCTL_STANDIN_RESET, none).Success);
    EXPECT_EQ(IsVault(9), 0);
    // The second forced dismount of letter 4 has no entry here, as that letter was already free.
    const std::vector<std::pair<uint32_t, bool>> released = {{4, false}, {4, true}, {9, true}};
    EXPECT_EQ(disks.released, released);
}

// The Linux stand-in's table: vaults told apart by their file, each caller
// acting as itself. Check and Identify name files by identity; requests
// come from users 1000 and 1001 and from root.
struct IdentityTable {
    std::map<std::vector<uint8_t>, tv::standin::VaultIdentity> files; // path bytes to file
    std::map<std::vector<uint8_t>, uint8_t> twins;                    // path bytes to vault
    // The File value of each opened vault the table handed back, in order.
    std::vector<int> discarded;
    int lockChanges = 0;
    // Starts true because HandleControl is entered with the lock held. The hooks that may take
    // long expect to find it let go.
    bool lockHeld = true;
    bool busyDuringCheck = false;
    // Borrowed from the fixture, which owns it and sets it in SetUp; Check reads the slots through
    // it.
    tv::standin::State* state = nullptr;

    static VaultCheck Check(void* context, const tv::standin::Caller&, const MountRequest& request,
                            tv::standin::OpenedVault* opened) {
        auto* self = static_cast<IdentityTable*>(context);
        EXPECT_FALSE(self->lockHeld) << "a check runs outside the stand-in's lock";
        // The index can be used unchecked because the table refuses letters beyond Z before it
        // runs a check.
        self->busyDuringCheck = self->state->Slots[request.DriveIndex].Busy != 0;
        const std::vector<uint8_t> path(TextBytes(request.Path),
                                        TextBytes(request.Path) + request.PathLength);
        const auto found = self->files.find(path);
        if (found == self->files.end()) {
            return VaultCheck::NotVault;
        }
        opened->Identity = found->second;
        // Using the inode as the descriptor lets the discarded list show which file came back.
        opened->File = int32_t(found->second.Inode); // stands for a descriptor
        const auto twin = self->twins.find(path);
        if (twin != self->twins.end()) {
            opened->Twin.Bytes[0] = twin->second; // the header's vault id and salt, in short
        }
        return VaultCheck::Opens;
    }
    static int32_t Attach(void* context, const tv::standin::Caller&, const MountRequest&,
                          tv::standin::OpenedVault* opened) {
        EXPECT_FALSE(static_cast<IdentityTable*>(context)->lockHeld);
        // Marks the file as taken over by the disk. From here on the table has nothing left to
        // discard.
        opened->File = -1; // taken
        return StandinOk;
    }
    static int32_t Release(void* context, uint32_t, bool) {
        EXPECT_FALSE(static_cast<IdentityTable*>(context)->lockHeld);
        return 0;
    }
    static void Discard(void* context, tv::standin::OpenedVault* opened) {
        static_cast<IdentityTable*>(context)->discarded.push_back(opened->File);
        opened->File = -1;
    }
    // Finds the file behind a path without opening a vault. False means that the caller cannot
    // reach it, which a status query reports as not mounted.
    static bool Identify(void* context, const tv::standin::Caller&, const uint8_t* path,
                         uint32_t pathLength, tv::standin::VaultIdentity* identity) {
        auto* self = static_cast<IdentityTable*>(context);
        const auto found = self->files.find(std::vector<uint8_t>(path, path + pathLength));
        if (found == self->files.end()) {
            return false;
        }
        *identity = found->second;
        return true;
    }
    static void HoldLock(void* context, bool held) {
        auto* self = static_cast<IdentityTable*>(context);
        // Each call must change the state: letting go twice or taking twice in a row fails here.
        EXPECT_NE(self->lockHeld, held);
        self->lockHeld = held;
        ++self->lockChanges;
    }
};

// Adds callers and file identities to the plain fixture. IsVault and Counters are inherited and
// read the same state, while the helpers ending in As send their requests as a given user.
class MountTableByIdentity : public MountTable {
  protected:
    IdentityTable files;
    const tv::standin::VaultHooks hooks{
        IdentityTable::Check,   IdentityTable::Attach,   IdentityTable::Release, &files,
        IdentityTable::Discard, IdentityTable::Identify, IdentityTable::HoldLock};
    static constexpr tv::standin::Caller Alice{1000, 1000, 10, -1};
    static constexpr tv::standin::Caller Bob{1001, 1001, 11, -1};
    static constexpr tv::standin::Caller Root{0, 0, 12, -1};

    void SetUp() override {
        files.state = state.get();
        const tv::standin::VaultIdentity vault{7, 42};
        // Five spellings, a link and a relative path among them, all lead to one file.
        for (const std::u16string name : {u"/v.tv", u"//v.tv", u"/./v.tv", u"/link.tv", u"v.tv"}) {
            files.files[PathBytes(name)] = vault;
        }
        // Same device, different inode, so a comparison of the device alone would confuse it with
        // the file above.
        files.files[PathBytes(u"/other.tv")] = tv::standin::VaultIdentity{7, 43};
    }

    tv::standin::Outcome As(const tv::standin::Caller& caller, uint32_t code,
                            std::vector<uint8_t>& bytes) {
        return tv::standin::HandleControl(state.get(), caller, code, bytes.data(),
                                          uint32_t(bytes.size()), uint32_t(bytes.size()), hooks);
    }
    int32_t MountAs(const tv::standin::Caller& caller, uint8_t index, const std::u16string& path) {
        auto bytes = Bytes(*NewMountRequest(index, path, u"password1"));
        EXPECT_TRUE(As(caller, IOCTL_VAULT_MOUNT, bytes).Success);
        return int32_t(tv::test::Le32(bytes.data()));
    }
    int32_t DismountAs(const tv::standin::Caller& caller, uint8_t index) {
        DismountRequest request{};
        request.DriveIndex = index;
        auto bytes = Bytes(request);
        EXPECT_TRUE(As(caller, IOCTL_VAULT_DISMOUNT, bytes).Success);
        return int32_t(tv::test::Le32(bytes.data()));
    }
    std::pair<uint8_t, uint8_t> StatusAs(const tv::standin::Caller& caller,
                                         const std::u16string& path) {
        auto query = std::make_unique<VaultFileStatusQuery>();
        std::memset(query.get(), 0, sizeof(*query));
        query->PathLength = uint16_t(path.size() * 2);
        std::memcpy(query->Path, path.data(), path.size() * 2);
        auto bytes = Bytes(*query);
        EXPECT_TRUE(As(caller, IOCTL_VAULT_FILE_STATUS, bytes).Success);
        return {bytes[1], bytes[0]};
    }
    std::vector<uint8_t> PathAs(const tv::standin::Caller& caller, uint8_t index) {
        // Mirrors FromLetter but for a given user. The request succeeds even when the path is
        // withheld; the length is then 0.
        std::vector<uint8_t> bytes(sizeof(VaultFromDriveLetterQuery), 0);
        bytes[0] = index;
        EXPECT_TRUE(As(caller, IOCTL_VAULT_FROM_DRIVE_LETTER, bytes).Success);
        const uint32_t length = tv::test::Le32(bytes.data() + 4);
        return std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 8 + length);
    }
};

// Mounted vaults are compared by the file they lead to, so no other spelling gets the same file a
// second letter.
TEST_F(MountTableByIdentity, OneFileMountsOnceWhateverItsName) {
    ASSERT_EQ(MountAs(Alice, 3, u"/v.tv"), StandinOk);
    EXPECT_TRUE(files.busyDuringCheck) << "the letter is held while the lock is let go";
    EXPECT_TRUE(files.lockHeld);
    for (const std::u16string name : {u"/v.tv", u"//v.tv", u"/./v.tv", u"/link.tv", u"v.tv"}) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        files.discarded.clear();
        EXPECT_EQ(MountAs(Alice, 4, name), StandinAlreadyMounted);
        EXPECT_EQ(IsVault(4), 0);
        EXPECT_EQ(StatusAs(Alice, name), std::make_pair(uint8_t(1), uint8_t(3)));
        // A file the check opened and no attach took goes back.
        if (name != u"/v.tv") {
            // 42 is the inode the check stored as the descriptor. Exactly one entry means the file
            // was given back once, neither leaked nor closed twice.
            EXPECT_EQ(files.discarded, std::vector<int>{42});
        }
    }
    EXPECT_EQ(StatusAs(Alice, u"/other.tv").first, 0);
    EXPECT_EQ(StatusAs(Alice, u"/missing.tv").first, 0); // cannot be reached: not mounted
    EXPECT_EQ(MountAs(Alice, 4, u"/other.tv"), StandinOk);
    EXPECT_EQ(DismountAs(Alice, 3), StandinOk);
    EXPECT_EQ(MountAs(Alice, 5, u"/link.tv"), StandinOk); // free again
}

// Whether a letter is in use is public; the path behind it and the right to dismount belong to the
// user who mounted it and to root.
TEST_F(MountTableByIdentity, OnlyTheOwnerOrRootDismountsOrSeesThePath) {
    ASSERT_EQ(MountAs(Alice, 3, u"/v.tv"), StandinOk);
    ASSERT_EQ(MountAs(Bob, 4, u"/other.tv"), StandinOk);
    EXPECT_EQ(IsVault(3), 1); // every letter is seen by everyone
    EXPECT_EQ(PathAs(Alice, 3), PathBytes(u"/v.tv"));
    EXPECT_EQ(PathAs(Root, 3), PathBytes(u"/v.tv"));
    // Bob gets an empty path, the same answer as for a free letter, and no error.
    EXPECT_EQ(PathAs(Bob, 3), std::vector<uint8_t>{});
    EXPECT_EQ(DismountAs(Bob, 3), StandinNotOwner);
    EXPECT_EQ(IsVault(3), 1);
    EXPECT_EQ(DismountAs(Alice, 3), StandinOk);
    EXPECT_EQ(DismountAs(Root, 4), StandinOk);
    EXPECT_EQ(IsVault(4), 0);
}

// Copies of one vault (another file, the same vault id and salt) mount one
// at a time, and the refusal keeps the letter that holds it for the message.
TEST_F(MountTableByIdentity, ACopyOfAMountedVaultWaitsForIt) {
    // The inode equals the one of /v.tv but the device differs, so by identity this is another
    // file. The matching twin value is what ties the two together.
    files.files[PathBytes(u"/copy.tv")] = tv::standin::VaultIdentity{8, 42}; // another device
    files.twins[PathBytes(u"/v.tv")] = 5;
    files.twins[PathBytes(u"/copy.tv")] = 5;
    ASSERT_EQ(MountAs(Alice, 3, u"/v.tv"), StandinOk);
    EXPECT_EQ(MountAs(Bob, 4, u"/copy.tv"), StandinAlreadyMounted);
    // Bob's refusal names letter 3 although Alice holds it.
    EXPECT_EQ(state->SameVaultLetter, 3);
    EXPECT_EQ(MountAs(Alice, 4, u"/other.tv"), StandinOk); // no twin known: no refusal
    EXPECT_EQ(DismountAs(Alice, 3), StandinOk);
    EXPECT_EQ(MountAs(Bob, 5, u"/copy.tv"), StandinOk);
}

// Paths are never compared where identities are known: two users' "v.tv"
// are their own files.
TEST_F(MountTableByIdentity, NoPathIsComparedAcrossUsers) {
    files.files[PathBytes(u"b.tv")] = tv::standin::VaultIdentity{9, 1};
    ASSERT_EQ(MountAs(Alice, 3, u"v.tv"), StandinOk);
    // The fake resolves names without regard to the caller, so the name is pointed elsewhere
    // between the mounts. Alice's entry keeps the identity found at her mount.
    files.files[PathBytes(u"v.tv")] = tv::standin::VaultIdentity{9, 1}; // Bob's own v.tv
    EXPECT_EQ(MountAs(Bob, 4, u"v.tv"), StandinOk);
}

// A user other than root holds LettersPerUser letters at most, those being
// mounted counted; a reset keeps the bound.
TEST_F(MountTableByIdentity, LettersAreBoundedPerUserButNotForRoot) {
    state->LettersPerUser = 1;
    ASSERT_EQ(MountAs(Alice, 3, u"/v.tv"), StandinOk);
    // Letter and file are both free, so the bound of one letter for each user is the sole reason
    // for this refusal.
    EXPECT_EQ(MountAs(Alice, 4, u"/other.tv"), StandinLetterLimit);
    EXPECT_EQ(IsVault(4), 0);
    // Bob's letters are counted apart from Alice's, and the refused attempt has left letter 4
    // free.
    EXPECT_EQ(MountAs(Bob, 4, u"/other.tv"), StandinOk);
    EXPECT_EQ(DismountAs(Bob, 4), StandinOk);
    EXPECT_EQ(MountAs(Root, 4, u"/other.tv"), StandinOk);
    tv::standin::ResetState(state.get());
    EXPECT_EQ(state->LettersPerUser, 1u);
}

// Two conditions must hold together: the state allows test controls and the caller is root. The
// loop takes away one at a time for every control code. It builds its own state because the
// fixture has the controls switched on.
TEST(MountTableControls, OnlyATestBuildObeysThemAndOnlyFromRoot) {
    auto state = std::make_unique<tv::standin::State>();
    FakeCheck check;
    const tv::standin::VaultHooks hooks{FakeCheck::Run, nullptr, nullptr, &check,
                                        nullptr,        nullptr, nullptr};
    auto control = [&](const tv::standin::Caller& caller, uint32_t code) {
        std::vector<uint8_t> bytes(64, 0);
        return tv::standin::HandleControl(state.get(), caller, code, bytes.data(),
                                          uint32_t(bytes.size()), uint32_t(bytes.size()), hooks)
            .Success;
    };
    const tv::standin::Caller user{1000, 1000, 10, -1};
    for (uint32_t code :
         {IOCTL_STANDIN_FAIL_NEXT, IOCTL_STANDIN_SET_STATUS, IOCTL_STANDIN_SET_REPLY_BYTE,
          IOCTL_STANDIN_READ_COUNTERS, IOCTL_STANDIN_RESET, IOCTL_STANDIN_LAST_REQUEST}) {
        state->TestControls = 0;
        EXPECT_FALSE(control(tv::standin::KernelCaller, code)) << std::hex << code;
        state->TestControls = 1;
        EXPECT_FALSE(control(user, code)) << std::hex << code;
    }
    // A refused control must leave no trace; the fault record sent above would otherwise strike a
    // later request.
    EXPECT_FALSE(state->FailNext.Armed);
    // The same 64 zero bytes pass once both conditions hold, so the counter reads refused above
    // were not refused for their size.
    EXPECT_TRUE(control(tv::standin::KernelCaller, IOCTL_STANDIN_READ_COUNTERS));
}

} // namespace
