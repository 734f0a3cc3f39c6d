#include "standin_driver.h"

#include <cstring>
#include <stdexcept>

#if defined(_WIN32)
#include "platform/platform.h"
#else
#include "standin_process.h"
#endif

namespace tvt {

#if defined(_WIN32)

struct StandinDriver::Impl {
    HANDLE device = INVALID_HANDLE_VALUE;

    // The same buffer carries the request out and the reply back, so the caller sizes it for the
    // larger of the two. The returned count is dropped: callers learn only whether the call
    // succeeded.
    bool Control(uint32_t code, std::vector<uint8_t>& buffer) {
        DWORD returned = 0;
        return DeviceIoControl(device, code, buffer.data(), DWORD(buffer.size()), buffer.data(),
                               DWORD(buffer.size()), &returned, nullptr) != 0;
    }
};

StandinDriver::StandinDriver(LastRequests) : impl_(new Impl) {
    impl_->device = CreateFileW(L"\\\\.\\TARNDISK", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->device == INVALID_HANDLE_VALUE) {
        // A throw here means the destructor never runs, so it need not expect an invalid handle.
        throw std::runtime_error("the kernel-mode driver stand-in is not running");
    }
    Reset();
}

StandinDriver::~StandinDriver() {
    // The reset travels over the device handle, so it has to come before the close.
    Reset();
    CloseHandle(impl_->device);
}

namespace {
// Copies the raw object, padding included, so Record must be trivially copyable and laid out as
// the receiver reads it.
template <class Record> std::vector<uint8_t> Bytes(const Record& r) {
    std::vector<uint8_t> b(sizeof r);
    std::memcpy(b.data(), &r, sizeof r);
    return b;
}
} // namespace

bool StandinDriver::FailNext(uint32_t function) {
    auto b = Bytes(StandinFaultRecord{function});
    return impl_->Control(IOCTL_STANDIN_FAIL_NEXT, b);
}
bool StandinDriver::SetStatus(uint32_t function, int32_t status) {
    auto b = Bytes(StandinStatusRecord{function, status});
    return impl_->Control(IOCTL_STANDIN_SET_STATUS, b);
}
bool StandinDriver::SetReplyByte(uint32_t function, uint32_t offset, uint8_t value) {
    auto b = Bytes(StandinReplyByteRecord{function, offset, value, {}});
    return impl_->Control(IOCTL_STANDIN_SET_REPLY_BYTE, b);
}
bool StandinDriver::Reset() {
    std::vector<uint8_t> b(4, 0);
    return impl_->Control(IOCTL_STANDIN_RESET, b);
}
std::optional<StandinCounters> StandinDriver::Counters() {
    std::vector<uint8_t> b(sizeof(StandinCounters), 0);
    if (!impl_->Control(IOCTL_STANDIN_READ_COUNTERS, b)) {
        return std::nullopt;
    }
    StandinCounters c;
    std::memcpy(&c, b.data(), sizeof c);
    c.OpenHandles -= 1; // this control handle
    return c;
}
std::optional<std::pair<uint32_t, std::vector<uint8_t>>> StandinDriver::LastRequest() {
    std::vector<uint8_t> b(sizeof(StandinLastRequest) + 66076, 0);
    if (!impl_->Control(IOCTL_STANDIN_LAST_REQUEST, b)) {
        return std::nullopt;
    }
    StandinLastRequest header;
    std::memcpy(&header, b.data(), sizeof header);
    // The length is cut to the room behind the header, which keeps the iterators below inside the
    // buffer: a Length of 70000 gives back the first 66076 bytes.
    const size_t length = header.Length < 66076 ? header.Length : 66076;
    return std::make_pair(header.Code, std::vector<uint8_t>(b.begin() + sizeof header,
                                                            b.begin() + sizeof header + length));
}

#else

struct StandinDriver::Impl {
    // LastRequests::Kept turns into true and any other choice into false; the Windows constructor
    // ignores the choice.
    explicit Impl(LastRequests lastRequests)
        : process(RecordingRequests(lastRequests == LastRequests::Kept)) {}
    StandinProcess process;
};

StandinDriver::StandinDriver(LastRequests lastRequests) : impl_(new Impl(lastRequests)) {
    impl_->process.Reset();
}
// No reset is sent from here, unlike on Windows.
StandinDriver::~StandinDriver() = default;
bool StandinDriver::FailNext(uint32_t function) {
    return impl_->process.FailNext(function);
}
bool StandinDriver::SetStatus(uint32_t function, int32_t status) {
    return impl_->process.SetStatus(function, status);
}
bool StandinDriver::SetReplyByte(uint32_t function, uint32_t offset, uint8_t value) {
    return impl_->process.SetReplyByte(function, offset, value);
}
bool StandinDriver::Reset() {
    return impl_->process.Reset();
}
std::optional<StandinCounters> StandinDriver::Counters() {
    return impl_->process.Counters();
}
std::optional<std::pair<uint32_t, std::vector<uint8_t>>> StandinDriver::LastRequest() {
    return impl_->process.LastRequest();
}

#endif

} // namespace tvt
