// Arbitrary driver replies: result words, returned counts, reply bytes,
// PathLength values, frames cut short, frames followed by stray bytes and
// connections closed mid-reply, from a scripted device, while the exports
// that talk to the driver run with arguments from the same input. Every
// caller buffer (paths, passwords, the path buffer of 0 to 70,000 bytes) is
// a heap block of exactly its size, so a read or write past it is caught.
// Each status must be one of its export's table, with the out-values that
// the table gives it.
#include "fuzz_check.h"
#include "support/driver/scripted_device.h"
#include "support/test_support.h"

#include "api/driver.h"
#include "driver_records.h"
#include "platform/posix/test_controls.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>
#include <mutex>

using namespace tv::test;
using Frame = ScriptedDevice::Frame;

namespace {

const std::u16string Password = U16("fuzz password");

// The input, shared by the calls and the device's replies. They take turns:
// the device answers only while a call waits for it.
struct Script {
    std::mutex lock;
    FuzzedDataProvider* in = nullptr;
    bool desynchronised = false;    // stray bytes sent: later replies are misread
    std::vector<uint8_t> pathReply; // bytes of the last well-formed path reply
};
Script script;

void PutLe32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (offset + 4 <= bytes.size()) {
        PutLe32(bytes.data() + offset, value);
    }
}

// The reply fields of each request, set from the input.
void FillReply(FuzzedDataProvider& in, uint32_t code, std::vector<uint8_t>& reply) {
    switch (code) {
    case IOCTL_VAULT_IS_DRIVE_VAULT:
    case IOCTL_VAULT_FILE_STATUS:
        if (reply.size() >= 2) {
            reply[0] = code == IOCTL_VAULT_FILE_STATUS ? in.ConsumeIntegral<uint8_t>() : reply[0];
            reply[1] = in.ConsumeIntegral<uint8_t>();
        }
        break;
    case IOCTL_VAULT_FROM_DRIVE_LETTER: {
        static const uint32_t lengths[] = {0, 1, 6, 65543, 65544, 65545, 70000, UINT32_MAX};
        const uint32_t length = in.ConsumeBool() ? lengths[in.ConsumeIntegralInRange<size_t>(0, 7)]
                                                 : in.ConsumeIntegralInRange<uint32_t>(0, 70001);
        PutLe32At(reply, 4, length);
        const std::vector<uint8_t> path =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
        for (size_t i = 0; i < path.size() && 8 + i < reply.size(); ++i) {
            reply[8 + i] = path[i];
        }
        break;
    }
    case IOCTL_VAULT_MOUNT:
    case IOCTL_VAULT_DISMOUNT:
        PutLe32At(reply, 0, in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>());
        break;
    default:
        break;
    }
    // And a few bytes anywhere.
    const int patches = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < patches && !reply.empty(); ++i) {
        reply[in.ConsumeIntegralInRange<size_t>(0, reply.size() - 1)] =
            in.ConsumeIntegral<uint8_t>();
    }
}

Frame Answer(uint32_t code, const std::vector<uint8_t>& input) {
    std::lock_guard<std::mutex> guard(script.lock);
    std::vector<uint8_t> reply = input;
    std::vector<uint8_t> head(8, 0);
    if (script.in == nullptr || script.in->remaining_bytes() == 0) {
        // Out of input: a plain refusal.
        head.insert(head.end(), reply.begin(), reply.end());
        return Frame{head, false};
    }
    FuzzedDataProvider& in = *script.in;
    const int mode = in.ConsumeIntegralInRange(0, 7);
    if (mode == 4) {
        return Frame{{}, true}; // closed without a reply
    }
    static const uint32_t results[] = {1, 0, 2, UINT32_MAX};
    const uint32_t result = in.ConsumeBool() ? 1 : results[in.ConsumeIntegralInRange(0, 3)];
    const uint32_t returned =
        in.ConsumeBool() ? uint32_t(input.size()) : in.ConsumeIntegral<uint32_t>();
    FillReply(in, code, reply);
    PutLe32(head.data(), result);
    PutLe32(head.data() + 4, returned);
    std::vector<uint8_t> frame = head;
    frame.insert(frame.end(), reply.begin(), reply.end());
    if (code == IOCTL_VAULT_FROM_DRIVE_LETTER) {
        script.pathReply = reply;
    }
    switch (mode) {
    case 5: // cut short, then closed
        frame.resize(in.ConsumeIntegralInRange<size_t>(0, frame.size() - 1));
        return Frame{frame, true};
    case 6: { // followed by stray bytes
        const std::vector<uint8_t> stray =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 16));
        frame.insert(frame.end(), stray.begin(), stray.end());
        script.desynchronised = true;
        return Frame{frame, false};
    }
    case 7: // whole, then closed
        return Frame{frame, true};
    default:
        return Frame{frame, false};
    }
}

// A heap copy of exactly the string and its terminator.
std::unique_ptr<char16_t[]> Exact(const std::u16string& s) {
    std::unique_ptr<char16_t[]> copy(new char16_t[s.size() + 1]);
    std::memcpy(copy.get(), s.c_str(), (s.size() + 1) * sizeof(char16_t));
    return copy;
}
const TvChar16* T(const std::unique_ptr<char16_t[]>& s) {
    return reinterpret_cast<const TvChar16*>(s.get());
}

bool IsLetter(char c) {
    return c >= 'A' && c <= 'Z';
}

struct Fixture {
    TempDir dir;
    std::unique_ptr<ScriptedDevice> device;
    Fixture() {
        FUZZ_CHECK(CreateDisk(W(dir.widePath("vault")), W(Password), 1024, 0) == 0);
        WriteFileBytes(dir.file("plain"), std::vector<uint8_t>(1536, 7));
        device = std::make_unique<ScriptedDevice>(ScriptedDevice::FrameHandler(Answer));
        device->keepRequests(false);
    }
};

template <typename T> T Take(FuzzedDataProvider& in, T (FuzzedDataProvider::*take)()) {
    std::lock_guard<std::mutex> guard(script.lock);
    return (in.*take)();
}

char TakeLetter(FuzzedDataProvider& in) {
    std::lock_guard<std::mutex> guard(script.lock);
    return in.ConsumeBool() ? char('A' + in.ConsumeIntegralInRange(0, 25))
                            : char(in.ConsumeIntegral<uint8_t>());
}

// A path to the vault, the plain file or nowhere, padded with "./" to a
// length from the input, or null.
std::unique_ptr<char16_t[]> TakePath(FuzzedDataProvider& in, const Fixture& f) {
    std::lock_guard<std::mutex> guard(script.lock);
    const int which = in.ConsumeIntegralInRange(0, 3);
    if (which == 3) {
        return nullptr;
    }
    std::u16string padding;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 2100); n > 0; --n) {
        padding += u"./";
    }
    const char* names[] = {"vault", "plain", "absent"};
    return Exact(TempDir::WidePath(f.dir.path()) + u"/" + padding + U16(names[which]));
}

void CallIsDriveVault(FuzzedDataProvider& in) {
    const char letter = TakeLetter(in);
    const uint8_t answer = IsDriveVault(letter);
    if (!IsLetter(letter)) {
        FUZZ_CHECK(answer == 0);
    }
}

void CallGetVaultFileStatus(FuzzedDataProvider& in, const Fixture& f) {
    const auto path = TakePath(in, f);
    const bool askMounted = Take(in, &FuzzedDataProvider::ConsumeBool);
    const bool askLetter = Take(in, &FuzzedDataProvider::ConsumeBool);
    uint8_t mounted = 0xEE;
    char letter = char(0xEE);
    const uint32_t status = GetVaultFileStatus(
        path ? T(path) : nullptr, askMounted ? &mounted : nullptr, askLetter ? &letter : nullptr);
    const bool untouched = mounted == 0xEE && letter == char(0xEE);
    switch (status) {
    case TV_STATUS_BAD_PATH:
    case TV_STATUS_NO_DRIVER:
    case TV_STATUS_NO_MEMORY:
    case TV_STATUS_NOTHING_ASKED:
        FUZZ_CHECK(untouched);
        FUZZ_CHECK(status != TV_STATUS_NOTHING_ASKED || (!askMounted && !askLetter));
        break;
    case TV_STATUS_NOT_A_VAULT:
        FUZZ_CHECK(mounted == (askMounted ? 0 : 0xEE) && letter == (askLetter ? 0 : char(0xEE)));
        break;
    case TV_STATUS_REQUEST_FAILED:
        FUZZ_CHECK(mounted == (askMounted ? 0 : 0xEE) &&
                   letter == (askLetter ? char(255) : char(0xEE)));
        break;
    case TV_STATUS_OK:
        FUZZ_CHECK(askMounted || askLetter);
        if (askMounted && askLetter && mounted == 0) {
            FUZZ_CHECK(letter == char(255));
        }
        break;
    default:
        FuzzFail("GetVaultFileStatus status outside its table", "GetVaultFileStatus");
    }
}

void CallGetVaultFromDriveLetter(FuzzedDataProvider& in) {
    const char letter = TakeLetter(in);
    const bool withBuffer = Take(in, &FuzzedDataProvider::ConsumeBool);
    const bool askLength = Take(in, &FuzzedDataProvider::ConsumeBool);
    uint32_t size = 0;
    {
        std::lock_guard<std::mutex> guard(script.lock);
        size = in.ConsumeIntegralInRange<uint32_t>(0, 70000);
    }
    std::unique_ptr<uint8_t[]> buffer(withBuffer ? new uint8_t[size] : nullptr);
    if (buffer) {
        std::memset(buffer.get(), 0xC3, size);
    }
    uint32_t returned = 0xEEEEEEEE;
    const uint32_t status = GetVaultFromDriveLetter(letter, buffer.get(), withBuffer ? size : 0,
                                                    askLength ? &returned : nullptr);
    auto untouchedFrom = [&](uint32_t from) {
        for (uint32_t i = from; buffer && i < size; ++i) {
            if (buffer[i] != 0xC3) {
                return false;
            }
        }
        return true;
    };
    switch (status) {
    case TV_FROM_LETTER_NO_DRIVER:
    case TV_FROM_LETTER_NO_MEMORY:
    case TV_FROM_LETTER_NO_BUFFER:
        FUZZ_CHECK(returned == 0xEEEEEEEE && untouchedFrom(0));
        FUZZ_CHECK(status != TV_FROM_LETTER_NO_BUFFER || !withBuffer);
        break;
    case TV_FROM_LETTER_BAD_LETTER:
    case TV_FROM_LETTER_NO_VAULT:
    case TV_FROM_LETTER_REQUEST_FAILED:
        FUZZ_CHECK(returned == (askLength ? 0 : 0xEEEEEEEE) && untouchedFrom(0));
        FUZZ_CHECK((status == TV_FROM_LETTER_BAD_LETTER) == !IsLetter(letter));
        break;
    case TV_FROM_LETTER_BUFFER_TOO_SMALL:
        FUZZ_CHECK(withBuffer && untouchedFrom(0));
        FUZZ_CHECK(!askLength || (returned > size && returned <= VaultFromDriveLetterPathCapacity));
        break;
    case TV_FROM_LETTER_OK: {
        FUZZ_CHECK(withBuffer && IsLetter(letter));
        if (!askLength) {
            break;
        }
        FUZZ_CHECK(returned <= size && untouchedFrom(returned));
        std::lock_guard<std::mutex> guard(script.lock);
        if (!script.desynchronised) {
            // Exactly the reply's path bytes, nothing added.
            FUZZ_CHECK(script.pathReply.size() >= 8 + size_t(returned));
            FUZZ_CHECK(SameBytes(buffer.get(), script.pathReply.data() + 8, returned));
        }
        break;
    }
    default:
        FuzzFail("GetVaultFromDriveLetter status outside its table", "GetVaultFromDriveLetter");
    }
}

void CallMountDisk(FuzzedDataProvider& in, const Fixture& f) {
    const auto path = TakePath(in, f);
    const int which = Take(in, &FuzzedDataProvider::ConsumeIntegral<uint8_t>) % 4;
    const std::u16string passwords[] = {Password, U16("not the password"), U16("short!!")};
    const auto password = which < 3 ? Exact(passwords[which]) : nullptr;
    const char letter = TakeLetter(in);
    const uint32_t options = Take(in, &FuzzedDataProvider::ConsumeIntegral<uint32_t>);
    // Counted where the library sends, not where the device receives: a reply
    // with stray bytes behind it can answer the next call before the device
    // has read that call's request, so the device's count may still rise.
    const uint64_t requestsBefore =
        tv::testcontrols::CallCount(tv::testcontrols::Op::DeviceIoControl);
    const uint32_t status =
        MountDisk(path ? T(path) : nullptr, password ? T(password) : nullptr, letter, options);
    FUZZ_CHECK(status <= 12 && status != 10);
    if (status == TV_MOUNT_WRONG_PASSWORD || status == TV_MOUNT_PASSWORD_TOO_SHORT ||
        status == TV_MOUNT_NOT_A_VAULT) {
        // Refused before the driver hears of it.
        FUZZ_CHECK(tv::testcontrols::CallCount(tv::testcontrols::Op::DeviceIoControl) ==
                   requestsBefore);
    }
    if (status == TV_MOUNT_OK) {
        FUZZ_CHECK(which == 0 && IsLetter(letter));
    }
}

void CallDismountDisk(FuzzedDataProvider& in) {
    const char letter = TakeLetter(in);
    const uint32_t options = Take(in, &FuzzedDataProvider::ConsumeIntegral<uint32_t>);
    const uint32_t status = DismountDisk(letter, options);
    FUZZ_CHECK(status <= TV_DISMOUNT_REFUSED);
    FUZZ_CHECK((status == TV_DISMOUNT_BAD_LETTER) == !IsLetter(letter));
    if (status == TV_DISMOUNT_REFUSED_BIT0_SET || status == TV_DISMOUNT_REFUSED) {
        FUZZ_CHECK((status == TV_DISMOUNT_REFUSED_BIT0_SET) == ((options & 1) != 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    // Every input starts on a fresh connection with nothing logged.
    CloseDriverDevice();
    tv::testcontrols::ResetControls();
    FuzzedDataProvider in(data, size);
    {
        std::lock_guard<std::mutex> guard(script.lock);
        script.in = &in;
        script.desynchronised = false;
        script.pathReply.clear();
    }
    const int calls = Take(in, &FuzzedDataProvider::ConsumeIntegral<uint8_t>) % 6 + 1;
    for (int i = 0; i < calls; ++i) {
        switch (Take(in, &FuzzedDataProvider::ConsumeIntegral<uint8_t>) % 5) {
        case 0:
            CallIsDriveVault(in);
            break;
        case 1:
            CallGetVaultFileStatus(in, fixture);
            break;
        case 2:
            CallGetVaultFromDriveLetter(in);
            break;
        case 3:
            CallMountDisk(in, fixture);
            break;
        default:
            CallDismountDisk(in);
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(script.lock);
        script.in = nullptr;
    }
    // The input ends with its connections closed and their servers gone, so
    // that nothing this input made is still held when it ends.
    CloseDriverDevice();
    fixture.device->settle();
    return 0;
}
