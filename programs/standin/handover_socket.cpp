/*
 * These are the socket's building blocks: a root check on the peer, single-byte messages with a
 * deadline, and one message that carries all descriptors. ListenForSuccessor binds the socket and
 * remembers its path and inode, and RemoveHandoverSocket relies on both to leave another process's
 * socket alone.
 */
#include "handover_socket.h"

#include "handover.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::standin {
namespace handover {

bool PeerIsRoot(int fd, uint32_t* uid) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        *uid = uint32_t(-1);
        return false;
    }
    *uid = peer.uid;
    return peer.uid == 0;
}

char ReadByte(int fd, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so interruptions do not stretch the wait: 12 seconds into
        // a 30-second deadline, the next poll gets 18. Less than a millisecond left rounds down to
        // 0 and counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fd, POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, int(left)) == 0) {
            return 0;
        }
        char byte = 0;
        const ssize_t got = recv(fd, &byte, 1, 0);
        if (got == 1) {
            return byte;
        }
        // A got of 0 means that the peer closed. It returns the same 0 as a timeout or an error,
        // so 0 cannot serve as a message byte.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return 0;
        }
    }
}

bool SendByte(int fd, char byte) {
    // Without MSG_NOSIGNAL, a peer that has gone away would raise SIGPIPE here instead of giving
    // false.
    return send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
}

sockaddr_un AddressOf(const std::string& path, bool* fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    *fits = path.size() < sizeof(address.sun_path);
    // The terminating zero must fit as well: in Linux's 108-byte sun_path, a path of 107
    // characters fits and one of 108 does not. A path that does not fit leaves the address empty,
    // so callers must look at *fits first.
    if (*fits) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    return address;
}

bool SendRecords(int peer, const std::vector<int>& fds) {
    // A stream socket passes descriptors only along with at least one byte of ordinary data.
    char body = Asked;
    iovec part{&body, 1};
    // Room for the largest hand-over; fds must not hold more than MostDescriptors, or the copy
    // below would run past the end.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MostDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(rights), fds.data(), sizeof(int) * fds.size());
    return sendmsg(peer, &message, MSG_NOSIGNAL) == 1;
}

} // namespace handover

namespace {

// Stays empty until listening has succeeded, so a process that never listened removes nothing.
std::string HandoverPath;
ino_t HandoverInode = 0;

} // namespace

int ListenForSuccessor(const std::string& dir) {
    const std::string path = dir + "/" + HandoverSocketName;
    bool fits = false;
    const sockaddr_un address = handover::AddressOf(path, &fits);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!fits || listener < 0) {
        if (listener >= 0) {
            close(listener);
        }
        handover::Say("cannot listen for a successor: no socket");
        return -1;
    }
    // The socket of the stand-in this one took over from, or of one that
    // was killed: only the listener that binds now answers there.
    unlink(path.c_str());
    // bind creates the socket file with the umask applied, so it is 0600 from its first moment.
    // The umask belongs to the whole process and is put back at once.
    const mode_t umaskBefore = umask(0177);
    const bool bound =
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    umask(umaskBefore);
    struct stat st;
    if (!bound || chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &st) != 0 ||
        listen(listener, 4) != 0) {
        std::fprintf(stderr,
                     "tarnvault-standin: cannot listen for a successor on %s: %s; a restart "
                     "dismounts every vault\n",
                     path.c_str(), std::strerror(errno));
        close(listener);
        return -1;
    }
    HandoverPath = path;
    HandoverInode = st.st_ino;
    return listener;
}

void RemoveHandoverSocket() {
    struct stat st;
    // A successor that has bound its own socket at this path gave it another inode, and that one
    // must stay.
    if (!HandoverPath.empty() && stat(HandoverPath.c_str(), &st) == 0 &&
        st.st_ino == HandoverInode) {
        unlink(HandoverPath.c_str());
    }
}

} // namespace tv::standin
