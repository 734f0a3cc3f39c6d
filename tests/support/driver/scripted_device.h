// Linux only: a vault disk driver played by the test itself. It listens on
// a Unix socket in a temporary device folder, points TARNVAULT_DEVICE_DIR at
// that folder, and answers each DeviceIoControl with a handler the test gives.
#pragma once

#ifndef _WIN32

#include "support/driver/device_folder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

class ScriptedDevice {
  public:
    enum class Reply {
        Success,        // result 1
        Failure,        // result 0: DeviceIoControl returns FALSE
        Hangup,         // close the connection without a reply
        HangupMidReply, // send the reply's header and half its bytes, then close
    };
    // `buffer` holds the request's input bytes on entry and the reply's bytes
    // on exit; the reply always carries as many bytes as the request did, so
    // a buffer left shorter is padded with zeros and a longer one cut.
    // `returned` is the byte count DeviceIoControl reports; unless the
    // handler sets it, it is the buffer's size after the handler.
    using Handler =
        std::function<Reply(uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned)>;
    // The same with true for Success and false for Failure.
    using BoolHandler =
        std::function<bool(uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned)>;

    // For replies the protocol does not foresee: `bytes` go out exactly as
    // they are in place of the reply (result word, count and reply bytes,
    // any of them wrong, cut short or followed by more), then the connection
    // closes if `hangUp`. A frame shorter than the reply should hang up, or
    // the caller waits for the rest.
    struct Frame {
        std::vector<uint8_t> bytes;
        bool hangUp = false;
    };
    using FrameHandler = std::function<Frame(uint32_t code, const std::vector<uint8_t>& input)>;

    struct Request {
        uint32_t code;
        std::vector<uint8_t> input;
    };

    // Without a handler the device refuses every request: result 0, the
    // request bytes sent back unchanged, returned count 0.
    explicit ScriptedDevice(std::string name = "TARNDISK");
    explicit ScriptedDevice(Handler handler, std::string name = "TARNDISK");
    explicit ScriptedDevice(BoolHandler handler, std::string name = "TARNDISK");
    explicit ScriptedDevice(FrameHandler handler, std::string name = "TARNDISK");
    // Closes every connection, removes the folder and restores the previous
    // TARNVAULT_DEVICE_DIR.
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Handlers run one at a time, whichever connection the request came on.
    void setHandler(Handler handler);

    const std::string& directory() const { return directory_; }
    // Every request received, in order of arrival, while requests are kept
    // (from the start, unless keepRequests(false): a long run that only
    // counts them keeps its memory flat).
    std::vector<Request> requests() const;
    void keepRequests(bool keep) { keepRequests_.store(keep); }
    size_t requestCount() const { return requestCount_.load(); }
    uint32_t connectionsAccepted() const { return accepted_.load(); }
    uint32_t connectionsOpen() const { return open_.load(); }
    // Waits until connectionsOpen() == count; false if that hasn't happened
    // within the time-out (a client's close reaches the device a little
    // later; the time-out bounds a failure, not a loaded machine).
    bool waitForOpenConnections(uint32_t count,
                                std::chrono::milliseconds timeout = std::chrono::minutes(2));
    // Waits, however long it takes, until every connection made so far has
    // closed and its server thread has ended, and joins those threads:
    // called once the clients have let go (CloseDriverDevice), it ends a
    // test or fuzz iteration with nothing of the device's running or held.
    void settle();

  private:
    void start(const std::string& name);
    void acceptLoop();
    void serve(int fd);
    bool connectionWaiting() const;
    void joinFinished();

    std::string directory_;
    std::string socketPath_;
    std::optional<DeviceFolderSetting> deviceFolder_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};

    std::mutex handlerLock_;
    Handler handler_;
    FrameHandler frameHandler_; // when set, answers in place of handler_

    mutable std::mutex lock_; // guards what follows
    std::condition_variable changed_;
    std::vector<Request> requests_;
    std::set<int> connections_;
    std::vector<std::thread> servers_;
    std::vector<std::thread::id> finished_; // servers done serving, not yet joined
    bool stopping_ = false;

    std::atomic<bool> keepRequests_{true};
    std::atomic<size_t> requestCount_{0};
    std::atomic<uint32_t> accepted_{0};
    std::atomic<uint32_t> open_{0};
    std::thread acceptor_;
};

} // namespace tv::test

#endif
