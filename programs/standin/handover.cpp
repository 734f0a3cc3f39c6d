// The hand-over run by hand (handover.h): the running stand-in gives every
// vault to the successor that knocks on DIR/HANDOVER.
#include "handover.h"

#include "handover_give.h"
#include "handover_records.h"
#include "handover_socket.h"
#include "handover_take.h"

#include "base/scope_exit.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::standin {

using namespace handover;

bool HandOver(int listener, int deviceListener, Service* serving, int waitSeconds) {
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return false;
    }
    ScopeExit closePeer([peer] { close(peer); });
    uint32_t uid = 0;
    if (!PeerIsRoot(peer, &uid)) {
        std::fprintf(stderr,
                     "tarnvault-standin: refused a hand-over to uid %d: only root's own "
                     "successor takes one\n",
                     int(uid));
        return false;
    }
    if (ReadByte(peer, Clock::now() + std::chrono::seconds(TransferSeconds)) != Asked) {
        return false;
    }
    Packed packed;
    if (!Pack(deviceListener, serving, waitSeconds, &packed)) {
        SendByte(peer, Declined);
        return Say("every vault is served on here");
    }
    if (!SendRecords(peer, packed.Fds) ||
        ReadByte(peer, Clock::now() + std::chrono::seconds(TakeSeconds)) != Accepted) {
        Unpack(serving, packed);
        return Say("no hand-over: the successor did not take the vaults; every vault is served "
                   "on here");
    }
    LetGoOfAll(packed); // then the connection closes: the successor marks the files
    return true;
}

Takeover TakeOver(const std::string& dir, const std::string& drivesFolder, Service* serving,
                  int waitSeconds, int* deviceListener) {
    const std::string path = dir + "/" + HandoverSocketName;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return Takeover::NoPredecessor;
    }
    bool fits = false;
    const sockaddr_un address = AddressOf(path, &fits);
    const int peer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!fits || peer < 0) {
        if (peer >= 0) {
            close(peer);
        }
        return Takeover::NoPredecessor;
    }
    ScopeExit closePeer([peer] { close(peer); });
    if (connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return Takeover::NoPredecessor; // left by a stand-in that was killed
    }
    uint32_t uid = 0;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != 0 || !PeerIsRoot(peer, &uid) || geteuid() != 0) {
        Say("cannot take over: a hand-over goes from root's stand-in to root's only");
        return Takeover::Failed;
    }
    if (!SendByte(peer, Asked)) {
        return Takeover::NoPredecessor;
    }
    pollfd wait{peer, POLLIN, 0};
    if (poll(&wait, 1, (waitSeconds + TransferSeconds) * 1000) <= 0) {
        Say("cannot take over: the running stand-in did not answer");
        return Takeover::Failed;
    }
    char body = 0;
    iovec part{&body, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MostDescriptors)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(peer, &message, MSG_CMSG_CLOEXEC);
    // The predecessor serves on if it hears nothing within TakeSeconds: an
    // answer later than half of that is never given.
    const Clock::time_point answerBy = Clock::now() + std::chrono::seconds(TakeSeconds / 2);
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const size_t before = fds.size();
            fds.resize(before + count);
            std::memcpy(fds.data() + before, CMSG_DATA(c), count * sizeof(int));
        }
    }
    // Every descriptor not taken by a disk or the caller is closed.
    std::vector<bool> kept(fds.size(), false);
    ScopeExit closeRest([&] {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!kept[i]) {
                close(fds[i]);
            }
        }
    });
    if (got != 1 || body != Asked || (message.msg_flags & MSG_CTRUNC) != 0) {
        Say("cannot take over: the running stand-in kept its vaults");
        return Takeover::Failed;
    }
    std::vector<Taken> taken;
    std::string why;
    if (!Adopt(fds, drivesFolder, serving, &kept, &taken, &why)) {
        SendByte(peer, Declined);
        std::fprintf(stderr,
                     "tarnvault-standin: cannot take over: %s; the running stand-in keeps its "
                     "vaults\n",
                     why.c_str());
        return Takeover::Failed;
    }
    if (Clock::now() >= answerBy || !SendByte(peer, Accepted)) {
        GiveBack(serving, &taken); // too late, or it stopped listening: it serves on
        Say("cannot take over: the running stand-in stopped waiting; it keeps its vaults");
        return Takeover::Failed;
    }
    ServeTaken(taken);
    *deviceListener = fds[0];
    kept[0] = true;
    // The predecessor lets go of its share marks, then closes its end.
    ReadByte(peer, Clock::now() + std::chrono::seconds(TakeSeconds));
    HoldTaken(taken);
    return Takeover::Taken;
}

} // namespace tv::standin
