#include "vault_reading.h"

#include "file_child.h"
#include "stuck_work.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tv::standin {
namespace {

// The child's two messages: the descriptor it opened (as soon as it has
// one), then what it read. After them it waits for the stand-in's word: a
// Keep byte leaves the reopened file to the stand-in; anything else (the
// stand-in's end closed: it gave up, or wants none of it) and the child
// closes it.
struct Opened {
    int32_t Fd; // -1: the reopen failed
    int32_t Error;
};
struct Report {
    int32_t Stage; // 0 read, 2 stat failed or no regular file, 3 read short
    int32_t Error;
    struct stat Attributes;
    uint32_t DirectMemoryAlign, DirectOffsetAlign; // 0: no direct I/O
    uint8_t Header[VaultHeaderSize];
};
constexpr char Keep = 'K';

// In the child (file_child.h): raw system calls only (no libc wrapper that a
// sanitizer's runtime intercepts, whose locks another thread may have held
// when the child was made). It owns channel, the file it reopens unless it
// is told to keep it, and callerFile when owned; it closes them on its way
// out, so that whatever waits on them waits in the child alone.
[[noreturn]] void RunChild(int file, bool ownsFile, int channel, int flags) {
    static Report report; // zero: only children write it, each in its own copy
    char self[32] = "/proc/self/fd/";
    char digits[12];
    int count = 0;
    for (unsigned value = unsigned(file); count == 0 || value != 0; value /= 10) {
        digits[count++] = char('0' + value % 10);
    }
    size_t at = 14; // after "/proc/self/fd/"
    while (count > 0) {
        self[at++] = digits[--count];
    }
    self[at] = '\0';
    int reopened =
        int(syscall(SYS_openat, AT_FDCWD, self, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    const Opened opened{reopened, reopened < 0 ? errno : 0};
    bool heard = syscall(SYS_sendto, channel, &opened, sizeof(opened), MSG_NOSIGNAL, nullptr, 0) ==
                 long(sizeof(opened));
    if (heard && reopened >= 0) {
        if (syscall(SYS_fstat, reopened, &report.Attributes) != 0 ||
            !S_ISREG(report.Attributes.st_mode)) {
            report.Stage = 2;
            report.Error = errno;
        } else {
            // Asked here, where a file system that stalls on it costs only the
            // child; one that does not know the question leaves both at 0.
            struct statx direct {};
            if (syscall(SYS_statx, reopened, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_DIOALIGN,
                        &direct) == 0 &&
                (direct.stx_mask & STATX_DIOALIGN) != 0) {
                report.DirectMemoryAlign = direct.stx_dio_mem_align;
                report.DirectOffsetAlign = direct.stx_dio_offset_align;
            }
            size_t got = 0;
            while (got < VaultHeaderSize) {
                const long n = syscall(SYS_pread64, reopened, report.Header + got,
                                       VaultHeaderSize - got, long(got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                got += size_t(n);
            }
            if (got != VaultHeaderSize) {
                report.Stage = 3;
                report.Error = errno;
            }
        }
        heard = syscall(SYS_sendto, channel, &report, sizeof(report), MSG_NOSIGNAL, nullptr, 0) ==
                long(sizeof(report));
        char word = 0;
        if (heard && report.Stage == 0) {
            while (syscall(SYS_recvfrom, channel, &word, 1, 0, nullptr, nullptr) < 0 &&
                   errno == EINTR) {
            }
        }
        if (word == Keep) {
            reopened = -1; // the stand-in's now
        }
    }
    syscall(SYS_close, channel);
    if (reopened >= 0) {
        syscall(SYS_close, reopened);
    }
    if (ownsFile) {
        syscall(SYS_close, file);
    }
    syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

// One message of exactly size bytes before the deadline.
bool Receive(int channel, void* message, size_t size,
             std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd ready{channel, POLLIN, 0};
        const int polled = poll(&ready, 1, left > 0 ? int(left) : 0);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        return recv(channel, message, size, 0) == ssize_t(size);
    }
}

} // namespace

VaultRead ReadVaultFile(int callerFile, uint32_t uid, bool writable, VaultFile* out) {
    out->Fd = -1;
    out->Channel = -1;
    out->Error = 0;
    // The access the caller opened the file with, read from the descriptor
    // alone; an O_PATH descriptor grants none.
    const int mode = callerFile >= 0 ? fcntl(callerFile, F_GETFL) : -1;
    if (mode < 0 || (mode & O_PATH) != 0 || (mode & O_ACCMODE) == O_WRONLY ||
        (writable && (mode & O_ACCMODE) != O_RDWR)) {
        return VaultRead::NoAccess;
    }
    // The child takes the request's descriptor, and its place, with it;
    // otherwise it needs a place of its own.
    const bool ownsFile = TakeRequestFile(callerFile);
    if (!ownsFile && !TakePlace(uid)) {
        return VaultRead::Crowded;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        out->Error = errno;
        ReturnPlace(uid);
        if (ownsFile) {
            CloseInChild(callerFile, uid, false);
        }
        return VaultRead::Failed;
    }
    const pid_t child = StartFileChild();
    if (child == 0) {
        RunChild(callerFile, ownsFile, channel[1], writable ? O_RDWR : O_RDONLY);
    }
    if (child < 0) {
        out->Error = errno;
        close(channel[0]);
        close(channel[1]);
        ReturnPlace(uid);
        if (ownsFile) {
            CloseInChild(callerFile, uid, false);
        }
        return VaultRead::Failed;
    }
    AdoptChild(child, uid);
    // channel[1] and what the child opens are the child's from now on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(VaultReadSeconds);
    Opened opened{-1, 0};
    Report report;
    const bool reopened = Receive(channel[0], &opened, sizeof(opened), deadline);
    const bool reported =
        reopened && opened.Fd >= 0 && Receive(channel[0], &report, sizeof(report), deadline);
    if (!reopened || (opened.Fd >= 0 && !reported)) {
        close(channel[0]); // the child lets go of it all once its file system answers
        return VaultRead::TimedOut;
    }
    if (opened.Fd < 0 || report.Stage != 0) {
        close(channel[0]);
        out->Error = opened.Fd < 0 ? opened.Error : report.Error;
        return VaultRead::NotRead;
    }
    out->Fd = opened.Fd;
    out->Channel = channel[0];
    out->Attributes = report.Attributes;
    out->DirectMemoryAlign = report.DirectMemoryAlign;
    out->DirectOffsetAlign = report.DirectOffsetAlign;
    __builtin_memcpy(out->Header, report.Header, VaultHeaderSize);
    return VaultRead::Read;
}

void KeepVaultFile(VaultFile* file) {
    if (file->Channel < 0) {
        return;
    }
    const char word = Keep;
    if (send(file->Channel, &word, 1, MSG_NOSIGNAL) != 1) {
        file->Fd = -1; // the child did not hear: it closes the file itself
    }
    close(file->Channel);
    file->Channel = -1;
}

void LetGoVaultFile(VaultFile* file) {
    if (file->Channel >= 0) {
        close(file->Channel);
        file->Channel = -1;
    }
    file->Fd = -1;
}

bool PreferDirectIo(const VaultFile& file) {
    const auto fits = [](uint32_t align) { return align != 0 && VaultSectorSize % align == 0; };
    if (!fits(file.DirectMemoryAlign) || !fits(file.DirectOffsetAlign) ||
        VaultDataOffset % file.DirectOffsetAlign != 0) {
        return false;
    }
    // The reopen was non-blocking (for the open alone); the data path waits.
    const int flags = fcntl(file.Fd, F_GETFL);
    return flags >= 0 && fcntl(file.Fd, F_SETFL, (flags & ~O_NONBLOCK) | O_DIRECT) == 0;
}

} // namespace tv::standin
