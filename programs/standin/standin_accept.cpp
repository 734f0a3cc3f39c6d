#include "standin_accept.h"

#include "handover.h"
#include "standin_socket.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::standin::program {
namespace {

// The stop signals' pipe: made before any thread starts, then only read; a
// handler on any thread writes one byte to it, and the accept loop's poll
// takes the stop from there (no flag is shared with the handler).
int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

bool CatchStopSignals() {
    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Refuse("pipe");
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}

int ServeUntilStopped(int listener, int successors, int waitSeconds, Service* serving) {
    for (;;) {
        pollfd fds[3] = {
            {listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}, {successors, POLLIN, 0}};
        if (poll(fds, successors >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Refuse("poll");
            return 1;
        }
        if (fds[1].revents != 0) {
            return 0;
        }
        if (successors >= 0 && fds[2].revents != 0 &&
            HandOver(successors, listener, serving, waitSeconds)) {
            return HandedOver;
        }
        if (fds[0].revents != 0) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                AdmitConnection(connection, serving);
            } else if (errno == EMFILE || errno == ENFILE) {
                poll(nullptr, 0, 100); // out of descriptors: let connections end
            }
        }
    }
}

void AcceptFor(int listener, int milliseconds, Service* serving) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
    if (poll(fds, 2, milliseconds) <= 0) {
        return;
    }
    if (fds[1].revents != 0) {
        char drained[16];
        while (read(SignalPipe[0], drained, sizeof(drained)) > 0) {
        }
    }
    if (fds[0].revents != 0) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            AdmitConnection(connection, serving);
        }
    }
}

} // namespace tv::standin::program
