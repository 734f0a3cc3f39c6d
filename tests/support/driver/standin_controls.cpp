/*
 * Encodes each control operation, passes it through the caller's transport and decodes what comes
 * back. Calls that carry a record share one helper and report only the transport's success. The
 * two readers size the buffer for the expected reply beforehand, because the transport writes the
 * reply into it, and return nothing when the reply is shorter than its fixed part. No state is
 * kept between calls, so the two builds differ only in the transport they pass.
 */
#include "support/driver/standin_controls.h"

#include "driver_records.h"

#include <cstring>

namespace tv::test {

namespace {

// The records are little-endian and packed, as the hosts of both builds.
template <class Record> bool Send(const StandinTransport& send, uint32_t code, const Record& r) {
    std::vector<uint8_t> buffer(sizeof r);
    std::memcpy(buffer.data(), &r, sizeof r);
    uint32_t returned = 0;
    return send(code, buffer, returned);
}

} // namespace

bool SendFailNext(const StandinTransport& send, uint32_t function) {
    return Send(send, IOCTL_STANDIN_FAIL_NEXT, StandinFaultRecord{function});
}

bool SendSetStatus(const StandinTransport& send, uint32_t function, int32_t status) {
    return Send(send, IOCTL_STANDIN_SET_STATUS, StandinStatusRecord{function, status});
}

bool SendSetReplyByte(const StandinTransport& send, uint32_t function, uint32_t offset,
                      uint8_t value) {
    return Send(send, IOCTL_STANDIN_SET_REPLY_BYTE,
                StandinReplyByteRecord{function, offset, value, {}});
}

bool SendReset(const StandinTransport& send) {
    std::vector<uint8_t> buffer; // no record
    uint32_t returned = 0;
    return send(IOCTL_STANDIN_RESET, buffer, returned);
}

std::optional<StandinCounters> ReadCounters(const StandinTransport& send) {
    std::vector<uint8_t> buffer(sizeof(StandinCounters));
    uint32_t returned = 0;
    if (!send(IOCTL_STANDIN_READ_COUNTERS, buffer, returned) ||
        returned < sizeof(StandinCounters)) {
        return std::nullopt;
    }
    StandinCounters counters;
    std::memcpy(&counters, buffer.data(), sizeof counters);
    return counters;
}

std::optional<std::pair<uint32_t, std::vector<uint8_t>>>
ReadLastRequest(const StandinTransport& send) {
    // Room for the largest request, a mount.
    std::vector<uint8_t> buffer(sizeof(StandinLastRequest) + sizeof(MountRequest));
    uint32_t returned = 0;
    if (!send(IOCTL_STANDIN_LAST_REQUEST, buffer, returned) ||
        returned < sizeof(StandinLastRequest)) {
        return std::nullopt;
    }
    StandinLastRequest header;
    std::memcpy(&header, buffer.data(), sizeof header);
    // The check above keeps this subtraction from wrapping below zero. The smaller of the two
    // lengths then wins: if the header says 100 but only 40 bytes followed it, the result holds
    // 40.
    const uint32_t copied = returned - uint32_t(sizeof header);
    const uint32_t length = header.Length < copied ? header.Length : copied;
    const auto bytes = buffer.begin() + sizeof header;
    return std::make_pair(header.Code, std::vector<uint8_t>(bytes, bytes + length));
}

} // namespace tv::test
