// Linux only: the query suite's driver played by the test itself on the
// socket protocol (ScriptedDevice), answering as a driver with one mount
// table entry would, and taking the stand-in's kind of faults.
#pragma once

#ifndef _WIN32

#include "query_device.h"

#include "support/driver/scripted_device.h"

#include <mutex>
#include <optional>

namespace tv::test {

class ScriptedQueryDevice : public QueryDevice {
  public:
    ScriptedQueryDevice();

    void Mount(const std::u16string& vault, const std::u16string& password, char letter) override;
    void Dismount() override;
    void FailNext(Query query) override;
    void SetReplyByte(Query query, uint32_t offset, uint8_t value) override;
    uint32_t Requests(Query query) override;
    uint32_t AllRequests() override;
    std::optional<QueryRequest> LastRequest() override;
    uint32_t OpenHandlesSettled(uint32_t expected) override;
    std::optional<uint32_t> HandlesEverOpened() override;

    // Replies no driver gives by itself: from now on the mounted vault's path
    // is `path`, and its length in the reply `length`, whatever they hold.
    void ReplyWithPath(std::vector<uint8_t> path, uint32_t length);
    ScriptedDevice& device() { return device_; }

  private:
    ScriptedDevice::Reply Answer(uint32_t code, std::vector<uint8_t>& buffer);

    std::mutex lock_; // guards what follows; the device answers on its own threads
    bool mounted_ = false;
    uint8_t driveIndex_ = 0;
    std::vector<uint8_t> path_; // UTF-16, without the terminator
    uint32_t pathLength_ = 0;
    std::optional<Query> failNext_;
    struct ReplyByte {
        Query query;
        uint32_t offset;
        uint8_t value;
    };
    std::optional<ReplyByte> replyByte_;
    ScriptedDevice device_; // last: it answers through the members above
};

} // namespace tv::test

#endif
