// tarnvault-standin: plays the vault disk driver on Linux. It serves the
// platform layer's device protocol on the Unix socket TARNDISK in the device
// folder, one connection per handle. Per request the client sends the control
// code, the input size n and n bytes (u32 little-endian); the stand-in answers
// with the result (1 or 0), the reply byte count and n bytes.
//
// Usage: tarnvault-standin [--dir DIR] [--drives DIR | --no-drives]
//                          [--record-requests]
// DIR defaults to $TARNVAULT_DEVICE_DIR, else /run/tarnvault. Mounted disks
// are served in the drives folder, DIR/drives unless --drives names another;
// --no-drives serves none and keeps only the mount table (protocol uses).
// --record-requests, a test aid, keeps a copy of the last library request for
// IOCTL_STANDIN_LAST_REQUEST: a mount's copy holds the password in clear.
// Prints "ready" once it listens; removes its socket on SIGTERM, SIGINT,
// SIGHUP and exit.
#include "mount_table.h"
#include "record_layout_check.h"
#include "served_disk.h"

#include "base/scope_exit.h"
#include "base/wipe.h"
#include "platform/platform.h"
#include "platform/posix/layer.h"
#include "platform/posix/stream_io.h"
#include "tarnvault.h"
#include "vault/key_wrap.h"
#include "vault/vault_header.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Largest request a connection may send; the library's largest is 66076 bytes.
constexpr uint32_t MaxRequestBytes = 1u << 20;

std::mutex StateMutex;
standin::State TableState; // guarded by StateMutex

// Working storage of the vault check, locked in memory at start; used
// under StateMutex only. An opened header waits here, VaultKey in clear,
// from the check to the start of the disk's serving.
struct CheckScratch {
    WCHAR Path[standin::MaxPathBytes / 2 + 1];
    WCHAR Password[standin::MaxPasswordBytes / 2 + 1];
    uint8_t Header[VaultHeaderSize];
};
CheckScratch Scratch;

// Where mounted disks are served; empty when none are (--no-drives).
std::string DrivesFolder;
standin::ServedDisk* Disks[standin::DriveCount]; // guarded by StateMutex

// Opens the vault as the driver would: recognise it, read its header and
// unlock the key block with the password it was sent.
standin::VaultCheck CheckVault(void* context, const uint8_t* path, uint32_t pathLength,
                               const uint8_t* password, uint32_t passwordLength) {
    auto* scratch = static_cast<CheckScratch*>(context);
    bool keepHeader = false;
    ScopeExit wipe([scratch, &keepHeader] {
        WipeObject(scratch->Path);
        WipeObject(scratch->Password);
        if (!keepHeader) {
            WipeObject(scratch->Header);
        }
    });
    std::memcpy(scratch->Path, path, pathLength);
    std::memcpy(scratch->Password, password, passwordLength);

    uint32_t headerSize = 0;
    if (IsFileVault(reinterpret_cast<const TvChar16*>(scratch->Path), nullptr, &headerSize,
                    nullptr) == 0 ||
        headerSize != VaultHeaderSize) {
        return standin::VaultCheck::NotVault;
    }
    HANDLE file = CreateFileW(scratch->Path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return standin::VaultCheck::NotVault;
    }
    DWORD got = 0;
    const BOOL read = ReadFile(file, scratch->Header, VaultHeaderSize, &got, nullptr);
    CloseHandle(file);
    if (!read || got != VaultHeaderSize) {
        return standin::VaultCheck::NotVault;
    }
    const uint32_t unlocked = UnlockVaultHeader(scratch->Header, scratch->Password);
    WipeObject(scratch->Password);
    switch (unlocked) {
    case UnlockOk:
        keepHeader = !DrivesFolder.empty(); // AttachDisk takes the key from here
        return standin::VaultCheck::Opens;
    case UnlockWrongPassword:
    case UnlockSizeMismatch:
        return standin::VaultCheck::WrongPassword;
    default:
        return standin::VaultCheck::Failed;
    }
}

// Serves the disk of the vault that CheckVault has just opened on the letter.
bool AttachDisk(void* context, uint32_t driveIndex, const uint8_t* path, uint32_t pathLength,
                uint32_t options) {
    auto* scratch = static_cast<CheckScratch*>(context);
    ScopeExit wipe([scratch] { WipeObject(scratch->Header); });
    const char letter = char('A' + driveIndex);
    std::u16string widePath(pathLength / 2, u'\0');
    std::memcpy(widePath.data(), path, pathLength);
    std::string vaultPath;
    std::string why;
    const std::string filePath = DrivesFolder + "/" + letter;
    if (!tvlayer::Utf16ToUtf8(widePath.c_str(), vaultPath)) {
        why = "the vault path is no valid UTF-16";
    } else if (mkdir(DrivesFolder.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make the drives folder " + DrivesFolder + ": " + std::strerror(errno);
    } else {
        const auto* header = reinterpret_cast<const VaultHeader*>(scratch->Header);
        Disks[driveIndex] =
            standin::StartServedDisk(vaultPath, filePath, header->DiskSize, header->VaultKey,
                                     (options & standin::MountReadOnly) != 0, &why);
    }
    if (Disks[driveIndex] == nullptr) {
        std::fprintf(stderr, "tarnvault-standin: cannot serve %c: in %s: %s\n", letter,
                     filePath.c_str(), why.c_str());
        return false;
    }
    return true;
}

int32_t ReleaseDisk(void*, uint32_t driveIndex, bool force) {
    standin::ServedDisk*& disk = Disks[driveIndex];
    if (disk == nullptr) {
        return StandinOk;
    }
    if (!standin::StopServedDisk(disk, force)) {
        return StandinDiskInUse;
    }
    disk = nullptr;
    return StandinOk;
}

const standin::VaultHooks ServingHooks{CheckVault, AttachDisk, ReleaseDisk, &Scratch};
const standin::VaultHooks TableOnlyHooks{CheckVault, nullptr, nullptr, &Scratch};

using tvlayer::Le32;
using tvlayer::PutLe32;

// One handle: requests in order until the client closes the connection.
void Serve(int fd) {
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        standin::NoteHandleOpened(&TableState);
    }
    std::vector<uint8_t> buffer;
    for (;;) {
        uint8_t head[8];
        if (!tvlayer::ReceiveAll(fd, head, sizeof(head))) {
            break;
        }
        const uint32_t code = Le32(head);
        const uint32_t size = Le32(head + 4);
        if (size > MaxRequestBytes) {
            break;
        }
        buffer.assign(size, 0);
        if (!tvlayer::ReceiveAll(fd, buffer.data(), size)) {
            break;
        }
        standin::Outcome outcome;
        {
            std::lock_guard<std::mutex> lock(StateMutex);
            outcome = standin::HandleControl(&TableState, code, buffer.data(), size, size,
                                             DrivesFolder.empty() ? TableOnlyHooks : ServingHooks);
        }
        PutLe32(head, outcome.Success ? 1 : 0);
        PutLe32(head + 4, outcome.ReplyBytes);
        const bool sent = tvlayer::SendAll(fd, head, sizeof(head)) &&
                          tvlayer::SendAll(fd, buffer.data(), buffer.size());
        Wipe(buffer.data(), buffer.size()); // a mount request carries the password
        if (!sent) {
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(StateMutex);
        standin::NoteHandleClosed(&TableState);
    }
    close(fd);
}

int SignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(SignalPipe[1], &byte, 1);
    errno = saved;
}

std::string SocketPath;
ino_t SocketInode = 0;

// Removes the socket, but only while it is still the one this process made.
void RemoveSocket() {
    struct stat st;
    if (!SocketPath.empty() && stat(SocketPath.c_str(), &st) == 0 && st.st_ino == SocketInode) {
        unlink(SocketPath.c_str());
    }
}

int Fail(const char* what) {
    std::fprintf(stderr, "tarnvault-standin: %s: %s\n", what, std::strerror(errno));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const char* env = std::getenv("TARNVAULT_DEVICE_DIR");
    std::string dir = env != nullptr && env[0] != '\0' ? env : "/run/tarnvault";
    std::string drives;
    bool serveDrives = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else if (std::strcmp(argv[i], "--drives") == 0 && i + 1 < argc) {
            drives = argv[++i];
        } else if (std::strcmp(argv[i], "--no-drives") == 0) {
            serveDrives = false;
        } else if (std::strcmp(argv[i], "--record-requests") == 0) {
            TableState.RecordRequests = 1; // before any connection thread runs
        } else {
            std::fprintf(stderr,
                         "usage: tarnvault-standin [--dir DIR] [--drives DIR | --no-drives]\n"
                         "                         [--record-requests]\n"
                         "  --record-requests  for tests: keep the last request for\n"
                         "                     IOCTL_STANDIN_LAST_REQUEST (it holds passwords)\n");
            return 2;
        }
    }
    if (!serveDrives && !drives.empty()) {
        std::fprintf(stderr, "tarnvault-standin: --drives and --no-drives exclude each other\n");
        return 2;
    }
    if (drives.empty()) {
        drives = dir + "/drives";
    }
    if (serveDrives) {
        DrivesFolder = drives;
    }
    mlock(&Scratch, sizeof(Scratch)); // best effort, as the library locks its keys
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail("cannot make the device folder");
    }
    const std::string path = dir + "/TARNDISK";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "tarnvault-standin: socket path too long: %s\n", path.c_str());
        return 1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        return Fail("socket");
    }
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EADDRINUSE) {
            return Fail("bind");
        }
        // A socket file is there: refuse if someone serves it, else it is stale.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live =
            connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        close(probe);
        if (live) {
            std::fprintf(stderr, "tarnvault-standin: %s is served already\n", path.c_str());
            return 1;
        }
        unlink(path.c_str());
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            return Fail("bind");
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        return Fail("stat");
    }
    SocketPath = path;
    SocketInode = st.st_ino;
    std::atexit(RemoveSocket);
    if (listen(listener, 64) != 0) {
        return Fail("listen");
    }

    if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return Fail("pipe");
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);

    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {SignalPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fail("poll");
        }
        if (fds[1].revents != 0) {
            break;
        }
        if (fds[0].revents != 0) {
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                std::thread(Serve, connection).detach();
            }
        }
    }
    close(listener);
    RemoveSocket();
    {
        // Every vault is dismounted cleanly: written, flushed, key wiped.
        std::lock_guard<std::mutex> lock(StateMutex);
        for (uint32_t index = 0; index < standin::DriveCount; ++index) {
            ReleaseDisk(nullptr, index, true);
        }
        standin::ResetState(&TableState); // wipes the recorded request too
    }
    // Connection threads may still be serving; leave without waiting for them.
    std::_Exit(0);
}
