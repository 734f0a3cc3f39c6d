#ifndef _WIN32

#include "support/driver/standin_process.h"

#include "device_wire.h"
#include "platform/posix/request_file.h"
#include "support/process/system_program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef TV_STANDIN_BINARY
#error "TV_STANDIN_BINARY names the tarnvault-standin program"
#endif

namespace tv::test {
namespace {

constexpr int StartTimeoutMs = 20000;
// Stop checks every 10 ms, so this allows 1000 checks before it turns to SIGKILL.
constexpr int StopTimeoutMs = 10000;

using tv::wire::PutLe32;

} // namespace

StandinConnection::StandinConnection(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path must fit with its closing zero: with the 108 bytes Linux gives sun_path, 107
    // characters pass and 108 leave the object unconnected.
    if (path.size() >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

StandinConnection::~StandinConnection() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

// A request is eight bytes of head (code, then length, both little-endian) followed by the buffer;
// a reply is a result word, a returned count and exactly as many bytes as were sent. Size the
// buffer for the expected reply before calling. A result other than 1 gives false but leaves the
// connection usable, with the reply in the buffer.
bool StandinConnection::Call(uint32_t code, std::vector<uint8_t>& buffer, uint32_t* returned) {
    if (fd_ < 0) {
        return false;
    }
    uint8_t head[8];
    PutLe32(head, code);
    PutLe32(head + 4, uint32_t(buffer.size()));
    // The vault file goes with the request, as the library sends it.
    const int file = tv::platform::OpenRequestFile(code, buffer.data(), uint32_t(buffer.size()));
    const bool sent = tv::wire::SendWithFile(fd_, head, sizeof(head), file);
    if (file >= 0) {
        close(file);
    }
    if (!sent || !tv::wire::SendAll(fd_, buffer.data(), buffer.size()) ||
        !tv::wire::ReceiveAll(fd_, head, sizeof(head)) ||
        !tv::wire::ReceiveAll(fd_, buffer.data(), buffer.size())) {
        // After a partial exchange the next bytes could belong to either message, so the
        // connection is given up and later calls fail at once.
        close(fd_);
        fd_ = -1;
        return false;
    }
    if (returned != nullptr) {
        *returned = tv::wire::Le32(head + 4);
    }
    return tv::wire::Le32(head) == 1;
}

StandinProcess::StandinProcess(const StandinStart& start) {
    char pattern[] = "/tmp/tarnvault-standin-XXXXXX";
    ownsDir_ = start.Dir.empty();
    // mkdtemp writes the chosen name over the X's in pattern, which is why dir_ is set only
    // afterwards.
    if (ownsDir_ && mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make the stand-in's device folder");
    }
    dir_ = ownsDir_ ? std::filesystem::path(pattern) : start.Dir;

    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the started program; the copy that
    // dup2 makes for standard output does not carry the flag and stays open.
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const std::string binary = start.Binary.empty() ? TV_STANDIN_BINARY : start.Binary;
    const std::string dir = dir_.string();
    std::vector<std::string> line = start.Launcher;
    for (const char* word : {binary.c_str(), "--dir", dir.c_str()}) {
        line.push_back(word);
    }
    if (!start.ServeDrives) {
        line.push_back("--no-drives");
    }
    if (start.RecordRequests) {
        line.push_back("--record-requests");
    }
    line.insert(line.end(), start.Arguments.begin(), start.Arguments.end());
    line = SystemCommand(line); // a launcher named alone is a system program
    // The pointers lead into the strings of line, which must not change from here on. All of this
    // is built before the fork because the child of a threaded process should not allocate memory.
    std::vector<char*> argv;
    for (std::string& word : line) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Only a start that serves drives sends standard error to a file; otherwise the child writes
    // straight to the test's own.
    keepsErrors_ = start.ServeDrives;
    const std::string errors = (dir_ / "standin.err").string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Stop with the test even when it dies without running destructors.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test died between fork and prctl, the death signal would never come; a changed
        // parent shows that case.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(out[1], STDOUT_FILENO);
        if (keepsErrors_) {
            // Appending keeps the text of an earlier run when the same folder is served again.
            const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            dup2(err, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test; the parent then sees the output end and reports a failed start.
        _exit(127);
    }
    // With the parent's write end closed, the child's death ends the read below at once, not at
    // the time-out.
    close(out[1]);
    stdoutFd_ = out[0];
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }

    std::string seen;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    // The text is gathered because one read may end in the middle of "ready". The deadline is
    // fixed, so output in between does not extend it: after 15 seconds poll gets the remaining
    // 5000 ms.
    while (seen.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd fd{stdoutFd_, POLLIN, 0};
        char chunk[64];
        ssize_t got = 0;
        if (left <= 0 || poll(&fd, 1, int(left)) <= 0 ||
            (got = read(stdoutFd_, chunk, sizeof(chunk))) <= 0) {
            // A constructor that throws never reaches the destructor, so the child has to be
            // stopped and reaped here.
            Stop();
            throw std::runtime_error("the stand-in did not come up: " + binary);
        }
        seen.append(chunk, size_t(got));
    }

    deviceFolder_.emplace(dir);
    control_.emplace(socketPath());
    if (!control_->connected()) {
        Stop();
        throw std::runtime_error("cannot connect to the stand-in");
    }
}

// The process stops first so that its error text is complete, and the text is read before the
// folder holding it goes. A folder given by the caller stays.
StandinProcess::~StandinProcess() {
    Stop();
    if (keepsErrors_) {
        const std::string errors = Errors();
        std::fputs(errors.c_str(), stderr);
    }
    deviceFolder_.reset();
    if (ownsDir_) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

// Safe to repeat: once pid_ is -1, a further call returns -1 and sends no signal, which could
// otherwise hit an unrelated process given the same number.
int StandinProcess::Stop() {
    control_.reset();
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < StopTimeoutMs; waited += 10) {
        // waitpid gives 0 while the child still runs; its pid or an error ends the wait.
        done = waitpid(pid_, &status, WNOHANG);
        if (done != 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return status;
}

// Checks before each sleep, so a time-out of 0 still looks once, and 25 looks three times (at 0,
// 10 and 20). When the child has ended it is reaped here, which leaves Stop nothing to do; the
// folder and its setting remain until destruction.
int StandinProcess::WaitForExit(int timeoutMs) {
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            control_.reset();
            pid_ = -1;
            if (stdoutFd_ >= 0) {
                close(stdoutFd_);
                stdoutFd_ = -1;
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Reads the file afresh on each call, so it also works while the child is writing; a file that
// cannot be opened gives an empty text.
std::string StandinProcess::Errors() const {
    std::string text;
    const int fd = open((dir_ / "standin.err").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof(chunk))) > 0) {
        text.append(chunk, size_t(got));
    }
    close(fd);
    return text;
}

bool StandinProcess::Control(uint32_t code, std::vector<uint8_t>& buffer, uint32_t* returned) {
    return control_ && control_->Call(code, buffer, returned);
}

// The returned function holds this object's address and must not outlive it.
StandinTransport StandinProcess::Transport() {
    return [this](uint32_t code, std::vector<uint8_t>& buffer, uint32_t& returned) {
        return Control(code, buffer, &returned);
    };
}

bool StandinProcess::FailNext(uint32_t function) {
    return SendFailNext(Transport(), function);
}

bool StandinProcess::SetStatus(uint32_t function, int32_t status) {
    return SendSetStatus(Transport(), function, status);
}

bool StandinProcess::SetReplyByte(uint32_t function, uint32_t offset, uint8_t value) {
    return SendSetReplyByte(Transport(), function, offset, value);
}

bool StandinProcess::Reset() {
    return SendReset(Transport());
}

std::optional<StandinCounters> StandinProcess::Counters() {
    std::optional<StandinCounters> counters = ReadCounters(Transport());
    if (counters) {
        // The count was read through this very connection, so it includes at least that one: a
        // reported 3 means 2 held by others.
        --counters->OpenHandles; // this helper's own connection
    }
    return counters;
}

std::optional<std::pair<uint32_t, std::vector<uint8_t>>> StandinProcess::LastRequest() {
    return ReadLastRequest(Transport());
}

} // namespace tv::test

#endif
