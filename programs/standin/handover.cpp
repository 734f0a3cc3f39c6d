#include "handover.h"

#include "restart_job.h"
#include "served_disk.h"
#include "vault_keys.h"
#include "vault_serving.h"

#include "base/scope_exit.h"
#include "base/wipe.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace tv::standin {
namespace {

using Clock = std::chrono::steady_clock;

// What a successor is sent: the head, then one record per handed letter, in
// the memfd; the descriptors go beside it in one message.
constexpr uint32_t HandoverMagic = 0x54564844; // "TVHD"
constexpr uint32_t HandoverVersion = 1;

struct HandoverHead {
    uint32_t Magic;
    uint32_t Version;
    uint32_t HeadBytes;  // each side's record sizes: a successor built with
    uint32_t VaultBytes; // other records refuses, and the predecessor serves on
    uint32_t Count;
    uint32_t Reserved;
};
static_assert(sizeof(HandoverHead) == 24, "the hand-over head is 24 bytes");

struct HandedVault {
    uint32_t DriveIndex;
    uint32_t Reserved;
    DiskTakeover Disk;
    MountSlot Slot;
    uint8_t Key[32];
};

// The descriptors of the message: the device socket, the memfd, then two
// for each letter in the order of its records. The vault file's share marks
// are not handed over: the predecessor lets go of its own once the
// successor has the disks, and the successor marks the file anew.
constexpr uint32_t FixedDescriptors = 2;
constexpr uint32_t DescriptorsPerVault = 2; // FUSE device, vault file
constexpr uint32_t MostDescriptors = FixedDescriptors + DescriptorsPerVault * DriveCount;
static_assert(MostDescriptors <= 253, "one message carries them all (SCM_MAX_FD)");

constexpr char Accepted = 'Y';
constexpr char Declined = 'N';
constexpr char Asked = 'H';
// How long a successor may take over what it was sent: local work only.
constexpr int TakeSeconds = 30;

std::string HandoverPath;
ino_t HandoverInode = 0;

bool Say(const char* what) {
    std::fprintf(stderr, "tarnvault-standin: %s\n", what);
    return false;
}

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

// One byte from fd within the deadline; 0 when none came.
char ReadByte(int fd, Clock::time_point deadline) {
    for (;;) {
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
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return 0;
        }
    }
}

bool SendByte(int fd, char byte) {
    return send(fd, &byte, 1, MSG_NOSIGNAL) == 1;
}

sockaddr_un AddressOf(const std::string& path, bool* fits) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    *fits = path.size() < sizeof(address.sun_path);
    if (*fits) {
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    }
    return address;
}

// The letters to hand over, each marked busy for the hand-over: new mounts
// are refused meanwhile, and those under way (and dismounts) finish first.
// False when something under way does not finish in time; nothing is then
// marked.
bool ClaimLetters(Service* serving, Clock::time_point deadline, std::vector<uint32_t>* letters) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(serving->Lock);
            State* table = serving->Table;
            table->Stopping = 1;
            if (!AnyBusy(table)) {
                for (uint32_t index = 0; index < DriveCount; ++index) {
                    if (table->Slots[index].InUse != 0) {
                        table->Slots[index].Busy = 1;
                        letters->push_back(index);
                    }
                }
                return true;
            }
            if (Clock::now() >= deadline) {
                table->Stopping = 0;
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ReleaseLetters(Service* serving, const std::vector<uint32_t>& letters) {
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (uint32_t index : letters) {
        serving->Table->Slots[index].Busy = 0;
    }
    serving->Table->Stopping = 0;
}

// A memfd with the records, sealed against growing and shrinking; its
// mapping is locked while the keys are written. -1 on failure.
int RecordsFile(const HandoverHead& head, const std::vector<HandedVault>& vaults) {
    const size_t bytes = sizeof(head) + vaults.size() * sizeof(HandedVault);
    const int fd = memfd_create("tarnvault-handover", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        return -1;
    }
    void* map = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) {
        map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    if (map == MAP_FAILED || mlock(map, bytes) != 0) {
        if (map != MAP_FAILED) {
            munmap(map, bytes);
        }
        close(fd);
        return -1;
    }
    std::memcpy(map, &head, sizeof(head));
    if (!vaults.empty()) {
        std::memcpy(static_cast<uint8_t*>(map) + sizeof(head), vaults.data(),
                    vaults.size() * sizeof(HandedVault));
    }
    munlock(map, bytes);
    munmap(map, bytes);
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendRecords(int peer, const std::vector<int>& fds) {
    char body = Asked;
    iovec part{&body, 1};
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

// The disks of the claimed letters stop taking requests, all at once, and
// are awaited together: those in hand are answered first. The paused ones
// come back in *paused; false when one did not pause in time (the paused
// ones are then served again).
bool PauseDisks(const std::vector<uint32_t>& letters, Clock::time_point deadline) {
    for (uint32_t index : letters) {
        StopTakingRequests(DiskOn(index));
    }
    bool all = true;
    for (uint32_t index : letters) {
        all = AwaitPaused(DiskOn(index), deadline) && all;
    }
    if (!all) {
        for (uint32_t index : letters) {
            ServeAgain(DiskOn(index));
        }
    }
    return all;
}

// Every vault made ready to go: letters claimed, disks paused, records
// written. Fds: the device socket, the records' memfd, then each letter's
// FUSE device and vault file (the disks' own: only the memfd is closed).
struct Packed {
    std::vector<uint32_t> Letters;
    std::vector<int> Fds;
};

bool Pack(int deviceListener, Service* serving, int waitSeconds, Packed* packed) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    if (!ClaimLetters(serving, deadline, &packed->Letters)) {
        return Say("no hand-over: a mount or dismount under way did not finish in time");
    }
    if (!PauseDisks(packed->Letters, deadline)) {
        ReleaseLetters(serving, packed->Letters);
        return Say("no hand-over: a disk's requests in hand did not finish in time (its vault's "
                   "file system stalls?)");
    }
    std::vector<HandedVault> vaults(packed->Letters.size());
    ScopeExit wipeRecords([&] { Wipe(vaults.data(), vaults.size() * sizeof(HandedVault)); });
    packed->Fds = {deviceListener, -1};
    bool complete = deviceListener >= 0;
    for (size_t i = 0; i < packed->Letters.size(); ++i) {
        HandedVault& vault = vaults[i];
        std::memset(&vault, 0, sizeof(vault));
        vault.DriveIndex = packed->Letters[i];
        {
            std::lock_guard<std::mutex> lock(serving->Lock);
            vault.Slot = serving->Table->Slots[vault.DriveIndex];
        }
        vault.Slot.Busy = 0;
        int device = -1;
        int file = -1;
        DescribePaused(DiskOn(vault.DriveIndex), &vault.Disk, &device, &file, vault.Key);
        packed->Fds.push_back(device);
        packed->Fds.push_back(file);
        complete = complete && device >= 0 && file >= 0;
    }
    const HandoverHead head{HandoverMagic,       HandoverVersion,         sizeof(HandoverHead),
                            sizeof(HandedVault), uint32_t(vaults.size()), 0};
    packed->Fds[1] = complete ? RecordsFile(head, vaults) : -1;
    if (packed->Fds[1] < 0) {
        for (uint32_t index : packed->Letters) {
            ServeAgain(DiskOn(index));
        }
        ReleaseLetters(serving, packed->Letters);
        return Say("no hand-over: no memory for its records");
    }
    return true;
}

// Nothing was handed over: every disk is served on here.
void Unpack(Service* serving, const Packed& packed) {
    close(packed.Fds[1]);
    for (uint32_t index : packed.Letters) {
        ServeAgain(DiskOn(index));
    }
    ReleaseLetters(serving, packed.Letters);
}

// The successor serves every disk: keys wiped, share marks let go,
// dismounting nothing.
void LetGoOfAll(const Packed& packed) {
    close(packed.Fds[1]);
    for (uint32_t index : packed.Letters) {
        LetGoHanded(DiskOn(index));
        PutDisk(index, nullptr);
        ForgetVaultKey(index);
    }
    std::fprintf(stderr, "tarnvault-standin: handed %zu vault%s over to the successor\n",
                 packed.Letters.size(), packed.Letters.size() == 1 ? "" : "s");
}

// What a successor took: each disk, paused until all are taken.
struct Taken {
    uint32_t Index;
    ServedDisk* Disk;
    int VaultFd; // the disk's own
    bool ReadOnly;
};

// Takes what a predecessor handed over: fds as Pack made them. Each
// descriptor a disk takes is marked in *kept; on failure (said in *why)
// nothing is taken and the table is as it was.
bool Adopt(const std::vector<int>& fds, const std::string& drivesFolder, Service* serving,
           std::vector<bool>* kept, std::vector<Taken>* taken, std::string* why) {
    HandoverHead head{};
    std::vector<HandedVault> vaults;
    ScopeExit wipeRecords([&] { Wipe(vaults.data(), vaults.size() * sizeof(HandedVault)); });
    struct stat records;
    bool readable = fds.size() >= FixedDescriptors && fds[0] >= 0 && fds[1] >= 0 &&
                    fstat(fds[1], &records) == 0 && size_t(records.st_size) >= sizeof(head);
    void* map = MAP_FAILED;
    const size_t bytes = readable ? size_t(records.st_size) : 0;
    if (readable) {
        map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fds[1], 0);
        readable = map != MAP_FAILED && mlock(map, bytes) == 0;
    }
    if (readable) {
        std::memcpy(&head, map, sizeof(head));
        readable = head.Magic == HandoverMagic && head.Version == HandoverVersion &&
                   head.HeadBytes == sizeof(HandoverHead) &&
                   head.VaultBytes == sizeof(HandedVault) && head.Count <= DriveCount &&
                   bytes == sizeof(head) + head.Count * sizeof(HandedVault) &&
                   fds.size() == FixedDescriptors + DescriptorsPerVault * head.Count;
    }
    if (readable) {
        vaults.resize(head.Count);
        mlock(vaults.data(), vaults.size() * sizeof(HandedVault));
        std::memcpy(vaults.data(), static_cast<uint8_t*>(map) + sizeof(head),
                    vaults.size() * sizeof(HandedVault));
    }
    if (map != MAP_FAILED) {
        Wipe(map, bytes); // the keys are nowhere but here from now on
        munlock(map, bytes);
        munmap(map, bytes);
    }
    if (!readable) {
        *why = "the hand-over is of another version or incomplete";
        return false;
    }
    bool whole = true;
    for (uint32_t i = 0; i < head.Count && whole; ++i) {
        const HandedVault& vault = vaults[i];
        const size_t first = FixedDescriptors + DescriptorsPerVault * i;
        // Letters come in rising order, each once.
        if (vault.DriveIndex >= DriveCount || vault.Slot.InUse == 0 ||
            (!taken->empty() && taken->back().Index >= vault.DriveIndex) || fds[first] < 0 ||
            fds[first + 1] < 0) {
            *why = "a record names no letter, or one twice";
            whole = false;
            break;
        }
        const std::string filePath = drivesFolder + "/" + char('A' + vault.DriveIndex);
        ServedDisk* disk =
            AdoptServedDisk(fds[first], fds[first + 1], filePath, vault.Disk, vault.Key, why);
        (*kept)[first] = true; // the disk's now, or closed by it
        (*kept)[first + 1] = true;
        if (disk == nullptr) {
            whole = false;
            break;
        }
        // Its key is known, so no second view of it mounts beside it.
        uint32_t same = DriveCount;
        ClaimVaultKey(vault.DriveIndex, vault.Key, &same);
        taken->push_back({vault.DriveIndex, disk, fds[first + 1], vault.Disk.ReadOnly != 0});
    }
    if (!whole) {
        for (const Taken& one : *taken) {
            LetGoHanded(one.Disk);
            ForgetVaultKey(one.Index);
        }
        taken->clear();
        return false;
    }
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (size_t i = 0; i < taken->size(); ++i) {
        MountSlot& slot = serving->Table->Slots[(*taken)[i].Index];
        slot = vaults[i].Slot;
        slot.Busy = 0;
        PutDisk((*taken)[i].Index, (*taken)[i].Disk);
    }
    return true;
}

// Gives back what Adopt took, when the predecessor serves on after all.
void GiveBack(Service* serving, std::vector<Taken>* taken) {
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (const Taken& one : *taken) {
        LetGoHanded(one.Disk);
        PutDisk(one.Index, nullptr);
        ForgetVaultKey(one.Index);
        std::memset(&serving->Table->Slots[one.Index], 0, sizeof(MountSlot));
    }
    taken->clear();
}

void ServeTaken(const std::vector<Taken>& taken) {
    for (const Taken& one : taken) {
        if (!ServeAgain(one.Disk)) {
            std::fprintf(stderr,
                         "tarnvault-standin: %c: no thread can be had to serve the disk handed "
                         "over; its requests wait\n",
                         char('A' + one.Index));
        }
    }
}

// Once the predecessor has let go of its share marks.
void HoldTaken(const std::vector<Taken>& taken) {
    for (const Taken& one : taken) {
        HoldVaultFile(one.Index, one.VaultFd, one.ReadOnly);
    }
    std::fprintf(stderr, "tarnvault-standin: took %zu vault%s over from the stand-in before\n",
                 taken.size(), taken.size() == 1 ? "" : "s");
}

// The names of the descriptors in systemd's store, in Pack's order.
std::vector<std::string> StoreNames(const std::vector<uint32_t>& letters) {
    std::vector<std::string> names = {"tarnvault-socket", "tarnvault-records"};
    for (uint32_t index : letters) {
        names.push_back(std::string("tarnvault-device-") + char('A' + index));
        names.push_back(std::string("tarnvault-vault-") + char('A' + index));
    }
    return names;
}

void RemoveFromStore(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        sd_notify(0, ("FDSTOREREMOVE=1\nFDNAME=" + name).c_str());
    }
}

} // namespace

int ListenForSuccessor(const std::string& dir) {
    const std::string path = dir + "/" + HandoverSocketName;
    bool fits = false;
    const sockaddr_un address = AddressOf(path, &fits);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!fits || listener < 0) {
        if (listener >= 0) {
            close(listener);
        }
        Say("cannot listen for a successor: no socket");
        return -1;
    }
    // The socket of the stand-in this one took over from, or of one that
    // was killed: only the listener that binds now answers there.
    unlink(path.c_str());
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
    if (!HandoverPath.empty() && stat(HandoverPath.c_str(), &st) == 0 &&
        st.st_ino == HandoverInode) {
        unlink(HandoverPath.c_str());
    }
}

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

bool StashForRestart(int deviceListener, Service* serving, int waitSeconds) {
    if (!RestartComing(FixedDescriptors + DescriptorsPerVault * DriveCount)) {
        return false;
    }
    Packed packed;
    if (!Pack(deviceListener, serving, waitSeconds, &packed)) {
        return Say("the restart dismounts every vault");
    }
    const std::vector<std::string> names = StoreNames(packed.Letters);
    bool stored = true;
    for (size_t i = 0; i < packed.Fds.size() && stored; ++i) {
        const std::string state = "FDSTORE=1\nFDNAME=" + names[i];
        stored = sd_pid_notify_with_fds(0, 0, state.c_str(), &packed.Fds[i], 1) > 0;
    }
    // systemd has every descriptor before this process ends.
    stored = stored && sd_notify_barrier(0, 5 * 1000000ull) >= 0;
    if (!stored) {
        RemoveFromStore(names);
        Unpack(serving, packed);
        return Say("systemd did not keep the vaults for the restart: every vault is dismounted");
    }
    LetGoOfAll(packed);
    return true;
}

Takeover TakeFromStore(const std::string& drivesFolder, Service* serving, int* deviceListener) {
    char** listed = nullptr;
    const int count = sd_listen_fds_with_names(0, &listed);
    if (count <= 0) {
        return Takeover::NoPredecessor;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(listed[i]);
        free(listed[i]);
    }
    free(listed);
    // Pack's order: the socket, the records, then each letter's pair.
    std::vector<int> fds(FixedDescriptors, -1);
    std::vector<uint32_t> letters;
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const std::string letter(1, char('A' + index));
        for (int i = 0; i < count; ++i) {
            if (names[size_t(i)] == "tarnvault-device-" + letter) {
                letters.push_back(index);
            }
        }
    }
    fds.resize(FixedDescriptors + DescriptorsPerVault * letters.size(), -1);
    const std::vector<std::string> wanted = StoreNames(letters);
    std::vector<bool> used(size_t(count), false);
    for (size_t slot = 0; slot < wanted.size(); ++slot) {
        for (int i = 0; i < count; ++i) {
            if (!used[size_t(i)] && names[size_t(i)] == wanted[slot]) {
                fds[slot] = SD_LISTEN_FDS_START + i;
                used[size_t(i)] = true;
                break;
            }
        }
    }
    // What systemd keeps stays there no longer: a later stop must let the
    // devices go, and a later restart stores them anew.
    RemoveFromStore(wanted);
    for (int i = 0; i < count; ++i) {
        if (!used[size_t(i)]) {
            close(SD_LISTEN_FDS_START + i);
        }
    }
    std::vector<bool> kept(fds.size(), false);
    ScopeExit closeRest([&] {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!kept[i] && fds[i] >= 0) {
                close(fds[i]);
            }
        }
    });
    for (int fd : fds) {
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    std::vector<Taken> taken;
    std::string why;
    if (!Adopt(fds, drivesFolder, serving, &kept, &taken, &why)) {
        std::fprintf(stderr,
                     "tarnvault-standin: cannot take the vaults kept over the restart: %s; "
                     "their folders are lost\n",
                     why.c_str());
        return Takeover::Failed;
    }
    ServeTaken(taken);
    HoldTaken(taken); // the predecessor has ended: systemd starts this one after it
    *deviceListener = fds[0];
    kept[0] = true;
    return Takeover::Taken;
}

} // namespace tv::standin
