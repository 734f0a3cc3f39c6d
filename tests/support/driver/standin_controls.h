// The stand-in's own control records, encoded once for both builds. Each
// call goes through a transport: on Linux one request on the stand-in's
// socket, on Windows one DeviceIoControl on \\.\TARNDISK.
#pragma once

#include "standin_control.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tv::test {

// Sends `buffer` with the control code and replaces it with the reply;
// `returned` receives the reply's length. False when the request failed.
using StandinTransport =
    std::function<bool(uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned)>;

bool SendFailNext(const StandinTransport& send, uint32_t function);
bool SendSetStatus(const StandinTransport& send, uint32_t function, int32_t status);
bool SendSetReplyByte(const StandinTransport& send, uint32_t function, uint32_t offset,
                      uint8_t value);
bool SendReset(const StandinTransport& send);
// As the stand-in counts them: OpenHandles includes the caller's own handle.
std::optional<StandinCounters> ReadCounters(const StandinTransport& send);
// The code and the bytes of the last library request.
std::optional<std::pair<uint32_t, std::vector<uint8_t>>>
ReadLastRequest(const StandinTransport& send);

} // namespace tv::test
