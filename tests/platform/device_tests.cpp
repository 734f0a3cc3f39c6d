// The device protocol against a scripted device.
#include "platform_test.h"
#include "support/driver/device_folder.h"
#include "support/driver/scripted_device.h"
#include "support/decode/vault_numbers.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tv::test {
namespace {

using Reply = ScriptedDevice::Reply;

// With the usual CTL_CODE layout this is 0x22 << 16 | 3 << 2, or 0x22000C. AddOne ignores the
// code, so it matters only where a test compares it with the logged request.
constexpr DWORD kCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 3, METHOD_BUFFERED, FILE_ANY_ACCESS);

// The default literal reads \\.\TARNDISK once its escapes are resolved. A failed open gives
// INVALID_HANDLE_VALUE, not null, and the caller must close a handle it gets.
HANDLE OpenDevice(const char16_t* name = u"\\\\.\\TARNDISK") {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Replies with every byte plus one, and a returned count of 5.
Reply AddOne(uint32_t, std::vector<uint8_t>& buffer, uint32_t& returned) {
    for (uint8_t& b : buffer) {
        // The cast wraps 255 to 0, so expected values must be cast to uint8_t in the same way.
        b = uint8_t(b + 1);
    }
    // A count unrelated to the buffer's length shows that the caller receives the device's own
    // number, not one worked out from the sizes.
    returned = 5;
    return Reply::Success;
}

TEST_F(PlatformTest, DeviceRoundTripInOneBuffer) {
    ScriptedDevice device(AddOne);
    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> record(tv::test::MountRecordBytes); // the largest record
    for (size_t i = 0; i < record.size(); ++i) {
        // The pattern repeats only after 256 bytes, so shifted or swapped pieces show up. Byte 37
        // is 259 modulo 256, or 3, and must come back as 4.
        record[i] = uint8_t(i * 7);
    }
    // The call below uses one buffer for input and output and overwrites the record, so the
    // expected values need their own copy.
    const std::vector<uint8_t> sent = record;
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, kCode, record.data(), DWORD(record.size()), record.data(),
                                DWORD(record.size()), &returned, nullptr));
    EXPECT_EQ(returned, 5u);
    for (size_t i = 0; i < record.size(); ++i) {
        ASSERT_EQ(record[i], uint8_t(sent[i] + 1)) << i;
    }
    auto requests = device.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, kCode);
    // The handler changes its buffer in place, yet the log must hold the bytes as they were before
    // that.
    EXPECT_EQ(requests[0].input, sent);
    CloseHandle(h);
}

TEST_F(PlatformTest, DeviceOutputIsCutToTheOutputBuffer) {
    ScriptedDevice device([](uint32_t, std::vector<uint8_t>& buffer, uint32_t&) {
        std::fill(buffer.begin(), buffer.end(), 0x5A);
        return true; // returned count defaults to the buffer's size
    });
    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t input[16] = {};
    // Only 8 of these 12 bytes are offered to the call; the last four keep 0xEE unless it writes
    // past the stated size.
    uint8_t output[12];
    std::memset(output, 0xEE, sizeof output);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, kCode, input, 16, output, 8, &returned, nullptr));
    // The count is the device's 16, although only 8 bytes fitted. A caller can't take it as the
    // number of bytes written to its buffer.
    EXPECT_EQ(returned, 16u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(output[i], i < 8 ? 0x5A : 0xEE) << i;
    }
    // The connection keeps its framing: the next request is answered too.
    EXPECT_TRUE(DeviceIoControl(h, kCode, input, 16, input, 16, &returned, nullptr));
    // This byte was zero until the second call, so 0x5A here means that a full 16-byte reply
    // arrived.
    EXPECT_EQ(input[15], 0x5A);
    CloseHandle(h);
}

TEST_F(PlatformTest, DeviceFailureIsFalseWithTheReplyStillCopied) {
    ScriptedDevice device([](uint32_t, std::vector<uint8_t>& buffer, uint32_t& returned) {
        buffer.assign(1, 0x77); // shorter: padded with zeros
        returned = 1;
        return false;
    });
    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t record[4] = {1, 2, 3, 4};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(h, kCode, record, 4, record, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(returned, 1u);
    EXPECT_EQ(record[0], 0x77);
    // The byte held 4 before the call. Zero shows that the padding is copied back too, not just
    // the single byte the handler left.
    EXPECT_EQ(record[3], 0);
    CloseHandle(h);
}

TEST_F(PlatformTest, MissingDeviceIsFileNotFound) {
    {
        ScriptedDevice device; // another device dir, with TARNDISK in it
        EXPECT_EQ(OpenDevice(u"\\\\.\\OTHER"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    TempDir empty;
    // The scope above has ended its device, and the lookup now goes to an empty folder, so even
    // the default name must fail.
    DeviceFolderSetting devices(empty.path());
    EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A connection that breaks after the request went out fails that call only:
// the next call on the same handle connects again (a restarted driver).
TEST_F(PlatformTest, BrokenConnectionFailsOneCallThenReconnects) {
    for (Reply breaking : {Reply::Hangup, Reply::HangupMidReply}) {
        // Declared before the device because the handler holds a reference to it, and afresh in
        // each round so that both kinds of break happen once.
        bool broke = false;
        ScriptedDevice device([&](uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned) {
            // Only the first request with code 1 breaks; the same code sent again gets a normal
            // answer.
            if (code == 1 && !broke) {
                broke = true;
                return breaking;
            }
            return AddOne(code, buffer, returned);
        });
        HANDLE h = OpenDevice();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        uint8_t record[64] = {};
        DWORD returned = 0;
        // A successful call first proves that the connection works, so the failure that follows
        // comes from the break and not from the open.
        EXPECT_TRUE(DeviceIoControl(h, 2, record, 64, record, 64, &returned, nullptr));
        EXPECT_FALSE(DeviceIoControl(h, 1, record, 64, record, 64, &returned, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
        EXPECT_TRUE(DeviceIoControl(h, 1, record, 64, record, 64, &returned, nullptr));
        EXPECT_TRUE(DeviceIoControl(h, 2, record, 64, record, 64, &returned, nullptr));
        // The four are codes 2, 1, 1 and 2. The broken request counts once, so the library didn't
        // quietly send it again.
        EXPECT_EQ(device.requestCount(), 4u);
        CloseHandle(h);
    }
}

TEST_F(PlatformTest, DeadDeviceIsAFailedCallNotASignal) {
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        ScriptedDevice device(AddOne);
        h = OpenDevice();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
    }                                     // the device goes away with the connection open
    std::vector<uint8_t> record(1 << 20); // more than a socket buffer takes
    DWORD returned = 0;
    // Writing to a socket whose peer has gone raises SIGPIPE by default on POSIX, which would end
    // the whole test run. Only the false result is checked, since the error may depend on where
    // the write fails.
    EXPECT_FALSE(DeviceIoControl(h, kCode, record.data(), DWORD(record.size()), record.data(),
                                 DWORD(record.size()), &returned, nullptr));
    CloseHandle(h);
}

TEST_F(PlatformTest, ConnectionsArePerHandle) {
    ScriptedDevice device(AddOne);
    HANDLE a = OpenDevice();
    HANDLE b = OpenDevice();
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // No request has been sent yet, so opening the handle alone must connect. The device may
    // notice a connect or close slightly later than this side, hence a wait and not a plain read
    // of the count.
    EXPECT_TRUE(device.waitForOpenConnections(2));
    CloseHandle(a);
    EXPECT_TRUE(device.waitForOpenConnections(1));
    CloseHandle(b);
    EXPECT_TRUE(device.waitForOpenConnections(0));
    // This total doesn't fall when handles close, so two means one connection for each handle.
    EXPECT_EQ(device.connectionsAccepted(), 2u);
}

TEST_F(PlatformTest, ThreadsShareOneDeviceHandle) {
    ScriptedDevice device(AddOne);
    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is copied because the loop goes on changing it; the rest is captured
        // by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread has its own length and each call its own fill value, so a reply
                // handed to the wrong thread can't match. Thread 2 in round 10 sends 3000 bytes of
                // 110 and expects 111. The highest fill is 199, so nothing wraps.
                std::vector<uint8_t> record(1000 + 1000 * t, uint8_t(t * 50 + i));
                DWORD returned = 0;
                if (!DeviceIoControl(h, kCode, record.data(), DWORD(record.size()), record.data(),
                                     DWORD(record.size()), &returned, nullptr) ||
                    record != std::vector<uint8_t>(record.size(), uint8_t(t * 50 + i + 1))) {
                    ++mismatches;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(device.requestCount(), 200u);
    CloseHandle(h);
}

TEST_F(PlatformTest, DeviceCallsOnTheWrongHandleOrArmedToFail) {
    ScriptedDevice device(AddOne);
    uint8_t record[4] = {};
    DWORD returned = 0;
    HANDLE file = Open("f", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(file, kCode, record, 4, record, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    CloseHandle(file);

    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Armed only after the call on the plain file, so that the next call, on the device handle, is
    // the one that fails.
    tv::testcontrols::FailNth(tv::testcontrols::Op::DeviceIoControl, 1);
    EXPECT_FALSE(DeviceIoControl(h, kCode, record, 4, record, 4, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(device.requestCount(), 0u) << "nothing sent";
    // The failure is used up by one call, and the handle still works after it.
    EXPECT_TRUE(DeviceIoControl(h, kCode, record, 4, record, 4, &returned, nullptr));
    CloseHandle(h);
}

TEST_F(PlatformTest, DeviceWithoutHandlerRefuses) {
    ScriptedDevice device;
    HANDLE h = OpenDevice();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t record[4] = {9, 8, 7, 6};
    // A start value other than zero shows that the refused call itself sets the count to 0.
    DWORD returned = 99;
    EXPECT_FALSE(DeviceIoControl(h, kCode, record, 4, record, 4, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(record[0], 9);
    CloseHandle(h);
}

} // namespace
} // namespace tv::test
