/*
 * Plays the driver's device for tests: it listens on a Unix socket in a fresh temporary folder and
 * answers each request frame through a handler. One acceptor thread takes connections and starts a
 * server thread for each, which reads, records and answers requests until the stream ends. lock_
 * guards the connection, thread and request lists, and changed_ signals when connections open or
 * close; handlerLock_ guards the handler. The two locks are not held together, so a slow handler
 * does not stop new connections. Destruction stops the acceptor first, then joins the servers,
 * then removes the socket and folder.
 */
#ifndef _WIN32

#include "support/driver/scripted_device.h"

#include "device_wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tv::test {
namespace {

// Requests beyond this are taken as a broken stream.
constexpr uint32_t kMaxRequest = 16u << 20;

using tv::wire::Le32;
using tv::wire::PutLe32;
using tv::wire::ReceiveAll;
using tv::wire::SendAll;

ScriptedDevice::Handler Refuser() {
    return [](uint32_t, std::vector<uint8_t>&, uint32_t& returned) {
        // Set explicitly, since a count left untouched would be replaced by the buffer's size in
        // serve().
        returned = 0;
        return ScriptedDevice::Reply::Failure;
    };
}

} // namespace

ScriptedDevice::ScriptedDevice(std::string name) : handler_(Refuser()) {
    start(name);
}

ScriptedDevice::ScriptedDevice(Handler handler, std::string name) : handler_(std::move(handler)) {
    start(name);
}

ScriptedDevice::ScriptedDevice(BoolHandler handler, std::string name)
    : handler_([handler = std::move(handler)](uint32_t code, std::vector<uint8_t>& buffer,
                                              uint32_t& returned) {
          return handler(code, buffer, returned) ? Reply::Success : Reply::Failure;
      }) {
    start(name);
}

// Once a frame handler is set, serve() uses it for every request. The refusing handler_ is then
// not consulted, and setHandler() has no effect on the answers.
ScriptedDevice::ScriptedDevice(FrameHandler handler, std::string name)
    : handler_(Refuser()), frameHandler_(std::move(handler)) {
    start(name);
}

void ScriptedDevice::start(const std::string& name) {
    char pattern[] = "/tmp/tarnvault-device-XXXXXX"; // short: socket paths are limited
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a device folder");
    }
    directory_ = pattern;
    socketPath_ = directory_ + "/" + name;

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminator must fit as well. Linux has 108 bytes here, so 107 characters; the folder and
    // slash take 29, which leaves 78 for the name.
    if (socketPath_.size() >= sizeof address.sun_path) {
        throw std::runtime_error("device socket path too long");
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    // Non-blocking: the acceptor takes a connection only under lock_, once
    // poll has seen it waiting (see settle()).
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0 ||
        bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 64) != 0 || pipe2(wakeFds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen on the device socket");
    }

    // Set only once the socket listens, so a client that looks in the folder can connect at once.
    // The acceptor starts last, when the descriptors it polls are open.
    deviceFolder_.emplace(directory_);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedDevice::~ScriptedDevice() {
    {
        // With stopping_ set under lock_, the acceptor cannot add a connection that this loop has
        // missed. The lock also keeps each listed descriptor open, because serve() removes and
        // closes it under the same lock.
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        for (int fd : connections_) {
            shutdown(fd, SHUT_RDWR); // wakes the server thread, which closes it
        }
    }
    char wake = 0;
    // The acceptor polls without a timeout, so a byte in the pipe is what gets it to return.
    ssize_t ignored = write(wakeFds_[1], &wake, 1);
    (void)ignored;
    // Joined without lock_, which the acceptor and the servers still need to finish.
    acceptor_.join();
    // No new server threads start once the acceptor has ended.
    for (std::thread& server : servers_) {
        server.join();
    }
    close(listenFd_);
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    unlink(socketPath_.c_str());
    rmdir(directory_.c_str());
    deviceFolder_.reset();
}

// Waits for a running handler to return, because serve() holds handlerLock_ during the call. A
// handler must therefore not call this itself.
void ScriptedDevice::setHandler(Handler handler) {
    std::lock_guard<std::mutex> guard(handlerLock_);
    handler_ = std::move(handler);
}

std::vector<ScriptedDevice::Request> ScriptedDevice::requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

bool ScriptedDevice::waitForOpenConnections(uint32_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock_);
    // Waits for exactly count connections, not at least that many, and returns false if the
    // timeout passes first.
    return changed_.wait_for(guard, timeout, [&] { return open_.load() == count; });
}

// Has no timeout: it blocks for as long as a client keeps a connection open.
void ScriptedDevice::settle() {
    std::unique_lock<std::mutex> guard(lock_);
    // A connection is either still waiting to be accepted or counted open:
    // the acceptor takes it from the queue and counts it under lock_.
    changed_.wait(guard, [&] { return open_.load() == 0 && !connectionWaiting(); });
    joinFinished();
}

bool ScriptedDevice::connectionWaiting() const {
    pollfd waiting{listenFd_, POLLIN, 0};
    // A zero timeout makes this a mere look at the queue, so settle() can call it while holding
    // lock_.
    return poll(&waiting, 1, 0) > 0;
}

// Joins the servers whose connection has closed; under lock_. A server's
// last step is to say it has finished, under lock_, so the join is short.
void ScriptedDevice::joinFinished() {
    for (std::thread::id id : finished_) {
        for (auto it = servers_.begin(); it != servers_.end(); ++it) {
            if (it->get_id() == id) {
                it->join();
                // Erasing invalidates the iterator, so the inner loop has to end here. A thread's
                // id is not reused before it is joined, so it matches one entry only.
                servers_.erase(it);
                break;
            }
        }
    }
    finished_.clear();
}

void ScriptedDevice::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Checked before the listening socket, so stopping wins over a connection that is waiting.
        if (fds[1].revents != 0) {
            return;
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) {
            return;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        // The client may have gone since poll returned. The non-blocking listener then fails at
        // once instead of blocking with lock_ held.
        if (fd < 0) {
            continue;
        }
        // Servers whose connection has closed are joined here, so that a
        // client reconnecting again and again leaves no threads behind.
        joinFinished();
        // Listed and counted before its thread starts, so that the server's final erase and
        // decrement always have an entry to undo.
        connections_.insert(fd);
        accepted_.fetch_add(1);
        open_.fetch_add(1);
        servers_.emplace_back([this, fd] { serve(fd); });
        changed_.notify_all();
    }
}

void ScriptedDevice::serve(int fd) {
    for (;;) {
        uint8_t header[8];
        if (!ReceiveAll(fd, header, sizeof header)) {
            break;
        }
        uint32_t code = Le32(header);
        uint32_t size = Le32(header + 4);
        if (size > kMaxRequest) {
            break;
        }
        std::vector<uint8_t> buffer(size);
        if (!ReceiveAll(fd, buffer.data(), size)) {
            break;
        }
        {
            // Recorded before the handler runs, so the list holds the bytes as they arrived, and a
            // client that has its reply finds the request already counted.
            std::lock_guard<std::mutex> guard(lock_);
            if (keepRequests_.load()) {
                requests_.push_back({code, buffer});
            }
            requestCount_.fetch_add(1);
        }
        if (frameHandler_) {
            Frame frame;
            {
                std::lock_guard<std::mutex> guard(handlerLock_);
                frame = frameHandler_(code, buffer);
            }
            // The frame goes out exactly as the handler built it, with no header added, which lets
            // a test send malformed replies.
            if (!SendAll(fd, frame.bytes.data(), frame.bytes.size()) || frame.hangUp) {
                break;
            }
            continue;
        }
        constexpr uint32_t kUnset = UINT32_MAX;
        uint32_t returned = kUnset;
        Reply reply;
        {
            std::lock_guard<std::mutex> guard(handlerLock_);
            reply = handler_(code, buffer, returned);
        }
        // A handler that leaves the count alone reports the buffer's size as it left it. This must
        // precede the resize below: if a 20-byte request is shrunk to 8, the reply says 8 but
        // still carries 20 bytes.
        if (returned == kUnset) {
            returned = uint32_t(buffer.size());
        }
        if (reply == Reply::Hangup) {
            break;
        }
        buffer.resize(size);
        PutLe32(header, reply == Reply::Success ? 1 : 0);
        PutLe32(header + 4, returned);
        // The header goes out whole, then half the body: for 20 bytes the client gets 10 before
        // the stream ends.
        size_t sent = reply == Reply::HangupMidReply ? size / 2 : size;
        if (!SendAll(fd, header, sizeof header) || !SendAll(fd, buffer.data(), sent) ||
            reply == Reply::HangupMidReply) {
            break;
        }
    }
    // All of this happens under one lock, so whoever sees the open count drop also finds this
    // thread in finished_, and the destructor cannot shut down a descriptor number that has been
    // closed and reused.
    std::lock_guard<std::mutex> guard(lock_);
    connections_.erase(fd);
    close(fd);
    open_.fetch_sub(1);
    finished_.push_back(std::this_thread::get_id());
    changed_.notify_all();
}

} // namespace tv::test

#endif
