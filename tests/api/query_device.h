// The vault disk driver that the query suite runs against, whichever plays
// it: the build's stand-in (both builds), or on Linux a device the test
// scripts on the socket protocol. Each holds at most one mounted vault and
// takes the stand-in's own kind of faults: the next request of one kind fails,
// or one byte of its reply is replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::test {

// The three queries, by their function numbers in the driver's control codes.
enum class Query : uint32_t { IsDriveVault = 3, FileStatus = 4, FromDriveLetter = 5 };

struct QueryRequest {
    uint32_t code;
    std::vector<uint8_t> input;
};

class QueryDevice {
  public:
    virtual ~QueryDevice() = default;
    // The driver holds `vault` (made under `password`) on `letter`.
    virtual void Mount(const std::u16string& vault, const std::u16string& password,
                       char letter) = 0;
    // Frees the letter Mount took, if any.
    virtual void Dismount() = 0;
    // The next request of this kind fails: DeviceIoControl returns FALSE.
    virtual void FailNext(Query query) = 0;
    // The next request of this kind is answered, then its reply's byte at
    // `offset` is set to `value`.
    virtual void SetReplyByte(Query query, uint32_t offset, uint8_t value) = 0;
    // Requests of one kind, and of every kind, received so far.
    virtual uint32_t Requests(Query query) = 0;
    virtual uint32_t AllRequests() = 0;
    virtual std::optional<QueryRequest> LastRequest() = 0;
    // Handles of the library open now, once its closes have arrived (waiting
    // a while for `expected`).
    virtual uint32_t OpenHandlesSettled(uint32_t expected) = 0;
    // Handles the library has ever opened, where the device counts them.
    virtual std::optional<uint32_t> HandlesEverOpened() = 0;
};

// A device of each kind, for the suite's parameter.
struct QueryDeviceKind {
    const char* name;
    std::unique_ptr<QueryDevice> (*make)();
};

std::unique_ptr<QueryDevice> MakeStandinQueryDevice();
#if !defined(_WIN32)
std::unique_ptr<QueryDevice> MakeScriptedQueryDevice();
#endif

} // namespace tv::test
