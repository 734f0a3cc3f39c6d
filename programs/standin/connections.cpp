#include "connections.h"

#include "caller_access.h"
#include "locked_buffer.h"
#include "stuck_work.h"

#include "base/scope_exit.h"
#include "base/wipe.h"
#include "device_wire.h"

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::standin {
namespace {

// Deep enough for a mount (key derivation, FUSE set-up); idle connections
// cost only what they touched.
constexpr size_t ThreadStackBytes = 512u << 10;

struct UserCount {
    uint32_t Uid;
    uint32_t Open;
};

// Open connections by user; a user with none has no entry.
struct Admissions {
    std::mutex Lock;
    UserCount Users[MaxConnections];
    uint32_t UserEntries;
    uint32_t Total;
};
Admissions Open;

bool Admit(uint32_t uid) {
    std::lock_guard<std::mutex> lock(Open.Lock);
    if (Open.Total >= MaxConnections) {
        return false;
    }
    for (uint32_t i = 0; i < Open.UserEntries; ++i) {
        if (Open.Users[i].Uid == uid) {
            if (Open.Users[i].Open >= MaxConnectionsPerUser) {
                return false;
            }
            ++Open.Users[i].Open;
            ++Open.Total;
            return true;
        }
    }
    Open.Users[Open.UserEntries++] = UserCount{uid, 1}; // Total < MaxConnections: room left
    ++Open.Total;
    return true;
}

void Leave(uint32_t uid) {
    std::lock_guard<std::mutex> lock(Open.Lock);
    for (uint32_t i = 0; i < Open.UserEntries; ++i) {
        if (Open.Users[i].Uid == uid) {
            --Open.Total;
            if (--Open.Users[i].Open == 0) {
                Open.Users[i] = Open.Users[--Open.UserEntries];
            }
            return;
        }
    }
}

// One line a second at most, so a flood of refusals cannot fill a log.
void SayRefused(const char* why, uint32_t uid) {
    static std::mutex lock;
    static time_t last = 0;
    std::lock_guard<std::mutex> guard(lock);
    const time_t now = time(nullptr);
    if (now != last) {
        last = now;
        std::fprintf(stderr, "tarnvault-standin: refused a connection of uid %u: %s\n", uid, why);
    }
}

struct Connection {
    int Fd;
    Caller From;
    Service* Serving;
};

// Waits until a request begins; an idle connection may wait for ever.
bool AwaitRequest(int fd) {
    pollfd ready{fd, POLLIN, 0};
    for (;;) {
        const int polled = poll(&ready, 1, -1);
        if (polled > 0) {
            return true;
        }
        if (polled < 0 && errno != EINTR) {
            return false;
        }
    }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left before the deadline, at least 0.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits until the socket is ready for events, but not past the deadline.
bool ReadyBefore(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd ready{fd, events, 0};
        const int polled = poll(&ready, 1, Remaining(deadline));
        if (polled > 0) {
            return true;
        }
        if (polled == 0 || errno != EINTR) {
            return false;
        }
    }
}

// The bytes, whole, before the deadline; a slow sender gets no more time for
// sending a byte now and then. The first descriptor that comes with them is
// kept in *file (a request's vault file); no other is taken (file null: none).
bool ReceiveBefore(int fd, void* data, size_t length, Clock::time_point deadline, int* file) {
    uint8_t* bytes = static_cast<uint8_t*>(data);
    while (length > 0) {
        if (!ReadyBefore(fd, POLLIN, deadline)) {
            return false;
        }
        const ssize_t got = tv::wire::ReceiveSome(fd, bytes, length, file);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

bool SendBefore(int fd, const void* data, size_t length, Clock::time_point deadline) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        if (!ReadyBefore(fd, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

// Answers a request that no memory could be had for: its bytes are read
// and dropped (wiped: they may hold a password), and it fails.
bool RefuseRequest(int fd, uint32_t size, Clock::time_point deadline, int* file) {
    uint8_t scratch[4096];
    bool ok = true;
    for (uint32_t left = size; ok && left > 0;) {
        const uint32_t chunk = left < sizeof(scratch) ? left : uint32_t(sizeof(scratch));
        ok = ReceiveBefore(fd, scratch, chunk, deadline, file);
        left -= chunk;
    }
    WipeObject(scratch);
    uint8_t head[tv::wire::FrameHeadBytes] = {};
    ok = ok && SendBefore(fd, head, sizeof(head), deadline);
    for (uint32_t left = size; ok && left > 0;) {
        const uint32_t chunk = left < sizeof(scratch) ? left : uint32_t(sizeof(scratch));
        ok = SendBefore(fd, scratch, chunk, deadline);
        left -= chunk;
    }
    return ok;
}

// A mount refused for the user's share of the letters, or as a second view
// of a mounted vault, is said, so that the log tells it from the others.
void SayRefusal(const State& state, const Caller& caller, uint32_t code, const uint8_t* reply,
                uint32_t size) {
    if (code != IOCTL_VAULT_MOUNT || size < sizeof(MountRequest)) {
        return;
    }
    MountRequest head;
    std::memcpy(&head, reply, offsetof(MountRequest, Path));
    if (head.Status == StandinAlreadyMounted && state.SameVaultLetter < DriveCount) {
        std::fprintf(stderr,
                     "tarnvault-standin: refused a mount on %c for uid %u: the same vault (the "
                     "same file, or one with the same vault id and salt) is mounted on %c\n",
                     char('A' + head.DriveIndex), caller.Uid, char('A' + state.SameVaultLetter));
    }
    if (head.Status == StandinLetterLimit) {
        std::fprintf(stderr,
                     "tarnvault-standin: refused a mount on %c for uid %u: it holds %u drive "
                     "letters, as many as one user may (--letters-per-user)\n",
                     char('A' + head.DriveIndex), caller.Uid, state.LettersPerUser);
    }
}

// The descriptor a request brings. A place among the user's children is
// taken before one can arrive (stuck_work.h), since only a child may close
// it; without a place none is taken (the kernel lets go of it, with no
// flush) and the request is refused. Whatever becomes of the request, what
// arrived is closed in a child: by the one that works on it, or by one of
// its own at the request's end.
class RequestFile {
  public:
    explicit RequestFile(uint32_t uid) : uid_(uid), placed_(TakePlace(uid)) {}
    ~RequestFile() {
        if (placed_) {
            CloseInChild(fd_, uid_, true);
        }
    }
    RequestFile(const RequestFile&) = delete;
    RequestFile& operator=(const RequestFile&) = delete;

    // Where a descriptor that arrives goes; null: none is taken.
    int* Taker() { return placed_ ? &fd_ : nullptr; }
    // The caller's File for the table.
    int32_t Shown() const { return placed_ ? fd_ : FileNotTaken; }
    // The request is served on this thread: the descriptor and its place are
    // the thread's (EndRequestFile lets go of them).
    void Lend() {
        if (placed_) {
            HoldRequestFile(fd_, uid_);
            placed_ = false;
        }
    }

  private:
    int fd_ = -1;
    uint32_t uid_;
    bool placed_;
};

// One request and its reply; false ends the connection. A request that has
// begun must arrive whole, and its reply be taken, within TransferSeconds
// of its first byte.
bool ServeRequest(const Connection& connection) {
    const int fd = connection.Fd;
    uint8_t head[tv::wire::FrameHeadBytes];
    if (!AwaitRequest(fd)) {
        return false;
    }
    RequestFile file(connection.From.Uid);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(TransferSeconds);
    if (!ReceiveBefore(fd, head, sizeof(head), deadline, file.Taker())) {
        return false;
    }
    const uint32_t code = tv::wire::Le32(head);
    const uint32_t size = tv::wire::Le32(head + 4);
    if (size > MaxRequestBytes) {
        return false; // no request is that large: the stream is no client of ours
    }
    LockedBuffer buffer;
    if (!MapLockedBuffer(size, &buffer)) {
        return RefuseRequest(fd, size, deadline, file.Taker());
    }
    ScopeExit unmap([&buffer] { UnmapLockedBuffer(&buffer); }); // also for a request cut short
    if (!ReceiveBefore(fd, buffer.Data, size, deadline, file.Taker())) {
        return false;
    }
    Caller caller = connection.From;
    caller.File = file.Shown();
    file.Lend();
    Outcome outcome;
    {
        Service& service = *connection.Serving;
        std::lock_guard<std::mutex> lock(service.Lock);
        outcome =
            HandleControl(service.Table, caller, code, buffer.Data, size, size, service.Hooks);
        SayRefusal(*service.Table, caller, code, buffer.Data, size);
    }
    EndRequestFile(); // outside the lock: it starts a child when a descriptor came
    tv::wire::PutLe32(head, outcome.Success ? 1 : 0);
    tv::wire::PutLe32(head + 4, outcome.ReplyBytes);
    // The reply gets a deadline of its own: a mount's work is not the
    // caller's transfer time.
    const Clock::time_point replyBy = Clock::now() + std::chrono::seconds(TransferSeconds);
    return SendBefore(fd, head, sizeof(head), replyBy) &&
           SendBefore(fd, buffer.Data, size, replyBy);
}

void* Serve(void* argument) {
    const Connection connection = *static_cast<Connection*>(argument);
    delete static_cast<Connection*>(argument);
    Service& service = *connection.Serving;
    {
        std::lock_guard<std::mutex> lock(service.Lock);
        NoteHandleOpened(service.Table);
    }
    while (ServeRequest(connection)) {
    }
    {
        std::lock_guard<std::mutex> lock(service.Lock);
        NoteHandleClosed(service.Table);
    }
    close(connection.Fd);
    Leave(connection.From.Uid);
    return nullptr;
}

bool StartThread(Connection* connection) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, ThreadStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Serve, connection) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

void AdmitConnection(int fd, Service* service) {
    Caller caller;
    if (!CallerOf(fd, &caller)) {
        close(fd);
        return;
    }
    if (!Admit(caller.Uid)) {
        SayRefused("too many connections are open", caller.Uid);
        close(fd);
        return;
    }
    auto* connection = new (std::nothrow) Connection{fd, caller, service};
    if (connection == nullptr || !StartThread(connection)) {
        delete connection;
        SayRefused("no thread can be had for it", caller.Uid);
        close(fd);
        Leave(caller.Uid);
    }
}

} // namespace tv::standin
