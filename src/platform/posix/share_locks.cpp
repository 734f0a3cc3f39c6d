// Share modes between processes. Windows refuses an open whose access another
// handle's share mode denies, or whose share mode denies another handle's
// access, whichever process holds that handle. Here every file handle with
// read, write or delete access marks what it holds and what it denies with
// shared open-file-description locks, one byte per access right and one per
// denial, on reserved bytes far past any file's end; a new open first tests
// its rights against the others' denials and its denials against the others'
// rights. The marks live as long as the descriptor that holds them.
#include "handles.h"
#include "layer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tv::platform {
namespace {

// The last bytes of the offset range: no file reaches them, so the marks
// never stand in the way of reads and writes.
constexpr off_t MarkBase = off_t(0x7FFFFFFFFFFFFF00ll);
constexpr off_t DenialMarks = 3; // denial of right k at MarkBase + 3 + k

struct RightShare {
    uint32_t right;
    DWORD share;
};
constexpr RightShare RightShares[] = {
    {RightRead, FILE_SHARE_READ}, {RightWrite, FILE_SHARE_WRITE}, {RightDelete, FILE_SHARE_DELETE}};

off_t HeldMark(size_t k) {
    return MarkBase + off_t(k);
}
off_t DenialMark(size_t k) {
    return MarkBase + DenialMarks + off_t(k);
}

enum class Probe { Free, Taken, Unsupported };

// Whether another open file description holds a mark on the byte.
Probe Marked(int fd, off_t byte) {
    struct flock probe {};
    probe.l_type = F_WRLCK; // conflicts with any lock, so any mark shows
    probe.l_whence = SEEK_SET;
    probe.l_start = byte;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        return Probe::Unsupported;
    }
    return probe.l_type == F_UNLCK ? Probe::Free : Probe::Taken;
}

void Mark(int fd, off_t byte) {
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = byte;
    mark.l_len = 1;
    while (fcntl(fd, F_OFD_SETLK, &mark) != 0 && errno == EINTR) {
    }
}

// The test and the marking are one step for every opener of the file: an
// exclusive flock on the marking descriptor, held for a few calls. A holder
// that is not this layer and never lets go is waited for a bounded time.
class Gate {
  public:
    explicit Gate(int fd) : fd_(fd) {
        for (int attempt = 0; attempt < 4000; ++attempt) {
            if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return;
            }
            timespec pause{0, 250000};
            nanosleep(&pause, nullptr);
        }
    }
    ~Gate() {
        if (held_) {
            flock(fd_, LOCK_UN);
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

  private:
    int fd_;
    bool held_ = false;
};

// A descriptor of the same file that can carry shared locks, which need read
// access: fd itself, or a read-only reopen of it. -1 when there is none.
int MarkingDescriptor(int fd) {
    int mode = fcntl(fd, F_GETFL);
    if (mode >= 0 && (mode & O_ACCMODE) != O_WRONLY) {
        return fd;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int reopened = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    return reopened;
}

} // namespace

bool ClaimShareMarks(int fd, uint32_t rights, DWORD share, int& markFd) {
    markFd = -1;
    struct stat st;
    if (rights == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return true; // takes no part in sharing, or no file to mark
    }
    if (ShareMarksSkipped()) {
        return true;
    }
    int marker = MarkingDescriptor(fd);
    if (marker < 0) {
        return true; // this handle is checked within the process only
    }
    bool conflict = false;
    bool supported = true;
    {
        Gate gate(marker);
        for (size_t k = 0; k < 3 && !conflict && supported; ++k) {
            Probe held =
                (rights & RightShares[k].right) ? Marked(marker, DenialMark(k)) : Probe::Free;
            Probe denied =
                (share & RightShares[k].share) ? Probe::Free : Marked(marker, HeldMark(k));
            supported = held != Probe::Unsupported && denied != Probe::Unsupported;
            conflict = held == Probe::Taken || denied == Probe::Taken;
        }
        if (!conflict && supported) {
            for (size_t k = 0; k < 3; ++k) {
                if (rights & RightShares[k].right) {
                    Mark(marker, HeldMark(k));
                }
                if (!(share & RightShares[k].share)) {
                    Mark(marker, DenialMark(k));
                }
            }
        }
    }
    if (conflict || !supported) {
        if (marker != fd) {
            close(marker);
        }
        return !conflict;
    }
    markFd = marker == fd ? -1 : marker;
    return true;
}

} // namespace tv::platform
