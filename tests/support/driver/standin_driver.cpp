#include "support/driver/standin_driver.h"

#include "support/driver/standin_controls.h"

#include <stdexcept>

#if defined(_WIN32)
#include "platform/platform.h"
#else
#include "support/driver/standin_process.h"
#endif

namespace tv::test {

#if defined(_WIN32)

struct StandinDriver::Impl {
    HANDLE device = INVALID_HANDLE_VALUE;

    // One DeviceIoControl on the control handle.
    StandinTransport Transport() {
        // The lambda captures this Impl, so the transport must not outlive it. One buffer serves
        // as input and output, so its size on entry is also the room for the reply.
        return [this](uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned) {
            DWORD got = 0;
            const bool ok =
                DeviceIoControl(device, code, buffer.data(), DWORD(buffer.size()), buffer.data(),
                                DWORD(buffer.size()), &got, nullptr) != 0;
            returned = got;
            return ok;
        };
    }
};

StandinDriver::StandinDriver(LastRequests) : impl_(new Impl) {
    impl_->device = CreateFileW(L"\\\\.\\TARNDISK", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (impl_->device == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("the kernel-mode driver stand-in is not running");
    }
    // The driver was running before this object existed, so anything an earlier user scripted is
    // cleared first.
    Reset();
}

StandinDriver::~StandinDriver() {
    // Reset goes through the handle, so it has to come before the close.
    Reset();
    CloseHandle(impl_->device);
}

bool StandinDriver::FailNext(uint32_t function) {
    return SendFailNext(impl_->Transport(), function);
}
bool StandinDriver::SetStatus(uint32_t function, int32_t status) {
    return SendSetStatus(impl_->Transport(), function, status);
}
bool StandinDriver::SetReplyByte(uint32_t function, uint32_t offset, uint8_t value) {
    return SendSetReplyByte(impl_->Transport(), function, offset, value);
}
bool StandinDriver::Reset() {
    return SendReset(impl_->Transport());
}
std::optional<StandinCounters> StandinDriver::Counters() {
    std::optional<StandinCounters> counters = ReadCounters(impl_->Transport());
    if (counters) {
        // With two library handles open the driver counts three, and the caller gets 2.
        counters->OpenHandles -= 1; // this control handle
    }
    return counters;
}
std::optional<std::pair<uint32_t, std::vector<uint8_t>>> StandinDriver::LastRequest() {
    return ReadLastRequest(impl_->Transport());
}

#else

struct StandinDriver::Impl {
    explicit Impl(LastRequests lastRequests)
        : process(RecordingRequests(lastRequests == LastRequests::Kept)) {}
    StandinProcess process;
};

StandinDriver::StandinDriver(LastRequests lastRequests) : impl_(new Impl(lastRequests)) {
    impl_->process.Reset();
}
// Defaulted here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
// Destroying Impl stops the child.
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
    // StandinProcess has already taken its own connection off the count; subtracting here as well
    // would give one too few.
    return impl_->process.Counters();
}
std::optional<std::pair<uint32_t, std::vector<uint8_t>>> StandinDriver::LastRequest() {
    return impl_->process.LastRequest();
}

#endif

} // namespace tv::test
