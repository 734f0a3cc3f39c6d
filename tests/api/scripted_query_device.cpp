/*
 * Plays the vault disk driver inside the test process, with one mount entry and two kinds of
 * one-shot fault. Test calls such as Mount and FailNext change the state under lock_, and Answer
 * reads it under the same lock when a request arrives on one of the device's threads. Each reply
 * is written over the request in the same buffer. The counting methods keep no numbers of their
 * own but read what the underlying device recorded, so failed requests count as well.
 */
#ifndef _WIN32

#include "scripted_query_device.h"

#include "driver_records.h"
#include "support/test_support.h"

#include <algorithm>
#include <cstring>

namespace tv::test {
namespace {

std::optional<Query> QueryOf(uint32_t code) {
    for (Query query : {Query::IsDriveVault, Query::FileStatus, Query::FromDriveLetter}) {
        if (code == DriverControlCode(uint32_t(query))) {
            return query;
        }
    }
    return std::nullopt;
}

} // namespace

ScriptedQueryDevice::ScriptedQueryDevice()
    : device_(ScriptedDevice::Handler(
          [this](uint32_t code, std::vector<uint8_t>& b, uint32_t&) { return Answer(code, b); })) {}

ScriptedDevice::Reply ScriptedQueryDevice::Answer(uint32_t code, std::vector<uint8_t>& b) {
    std::lock_guard<std::mutex> lock(lock_);
    const std::optional<Query> known = QueryOf(code);
    if (!known) {
        return ScriptedDevice::Reply::Failure;
    }
    const Query query = *known;
    // An empty failNext_ equals no query, and a fault set for one kind stays armed while other
    // kinds pass. The early return also leaves a pending reply byte for the next request of its
    // kind.
    if (failNext_ == query) {
        failNext_.reset();
        return ScriptedDevice::Reply::Failure;
    }
    // The first byte is a drive index only in the two requests that go by letter; FileStatus does
    // not use this result.
    const bool onLetter = mounted_ && b[0] == driveIndex_;
    switch (query) {
    case Query::IsDriveVault:
        b[1] = onLetter ? 1 : 0;
        break;
    case Query::FileStatus: {
        const size_t length = Le16(&b[2]);
        // The lengths are compared first, so std::equal reads no further into the buffer than the
        // path length the request gave.
        const bool same = mounted_ && length == path_.size() &&
                          std::equal(path_.begin(), path_.end(), b.begin() + 4);
        b[0] = same ? driveIndex_ : 0;
        b[1] = same ? 1 : 0;
        break;
    }
    case Query::FromDriveLetter:
        // The claimed length and the copied bytes are separate on purpose, so that ReplyWithPath
        // can make them disagree. The bytes really held in path_ must fit in the buffer after its
        // first 8.
        PutLe32(b.data() + 4, onLetter ? pathLength_ : 0);
        if (onLetter) {
            std::copy(path_.begin(), path_.end(), b.begin() + 8);
        }
        break;
    }
    if (replyByte_ && replyByte_->query == query) {
        // An offset past the end changes nothing, but the fault is used up all the same.
        if (replyByte_->offset < b.size()) {
            b[replyByte_->offset] = replyByte_->value;
        }
        replyByte_.reset();
    }
    return ScriptedDevice::Reply::Success;
}

void ScriptedQueryDevice::Mount(const std::u16string& vault, const std::u16string&, char letter) {
    std::lock_guard<std::mutex> lock(lock_);
    mounted_ = true;
    driveIndex_ = uint8_t(letter - 'A');
    path_.clear();
    // Stores each unit low byte first, as the requests carry it: 'v' (0x0076) becomes 76 00.
    // FileStatus can then compare raw bytes.
    for (char16_t unit : vault) {
        path_.push_back(uint8_t(unit));
        path_.push_back(uint8_t(unit >> 8));
    }
    pathLength_ = uint32_t(path_.size());
}

void ScriptedQueryDevice::Dismount() {
    std::lock_guard<std::mutex> lock(lock_);
    mounted_ = false;
}

void ScriptedQueryDevice::FailNext(Query query) {
    std::lock_guard<std::mutex> lock(lock_);
    failNext_ = query;
}

void ScriptedQueryDevice::SetReplyByte(Query query, uint32_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(lock_);
    replyByte_ = ReplyByte{query, offset, value};
}

void ScriptedQueryDevice::ReplyWithPath(std::vector<uint8_t> path, uint32_t length) {
    std::lock_guard<std::mutex> lock(lock_);
    path_ = std::move(path);
    pathLength_ = length;
}

uint32_t ScriptedQueryDevice::Requests(Query query) {
    const uint32_t code = DriverControlCode(uint32_t(query));
    uint32_t n = 0;
    for (const auto& request : device_.requests()) {
        n += request.code == code ? 1 : 0;
    }
    return n;
}

uint32_t ScriptedQueryDevice::AllRequests() {
    return uint32_t(device_.requestCount());
}

std::optional<QueryRequest> ScriptedQueryDevice::LastRequest() {
    auto requests = device_.requests();
    if (requests.empty()) {
        return std::nullopt;
    }
    return QueryRequest{requests.back().code, requests.back().input};
}

uint32_t ScriptedQueryDevice::OpenHandlesSettled(uint32_t expected) {
    // The result of the wait is not used; on a timeout the caller gets the count as it stands and
    // its own check fails.
    device_.waitForOpenConnections(expected);
    return device_.connectionsOpen();
}

std::optional<uint32_t> ScriptedQueryDevice::HandlesEverOpened() {
    return device_.connectionsAccepted();
}

std::unique_ptr<QueryDevice> MakeScriptedQueryDevice() {
    return std::make_unique<ScriptedQueryDevice>();
}

} // namespace tv::test

#endif
