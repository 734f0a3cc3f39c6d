/*
 * Talks to the terminal, the file system and the driver's socket through POSIX calls. Work that a
 * signal may interrupt rests on globals filled beforehand: ReadTerminalLine publishes the
 * terminal's old and quiet modes for RestoreOnSignal and SuspendOnSignal, and GuardMadeFile
 * prepares a path and a message for RemoveOnSignal. The guard runs in order: GuardMadeFile arms
 * it, WatchMadeFile records the file's identity once it exists, ReleaseMadeFile disarms it. The
 * handlers that end the tool put the earlier signal action back and raise the signal again, so
 * that action decides how the process ends.
 */
#include "system.h"
#include "line_reader.h"
#include "text.h"

#include "tarnvault.h"

#include "device_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tv::cli {

namespace {

int Descriptor(Stream stream) {
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

// Carries on after a short write or an interrupting signal; other errors drop the rest silently.
// It calls nothing but write, which is async-signal-safe, so the handlers below may use it.
void WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        length -= size_t(n);
    }
}

// The terminal whose echo is off, so that a signal can put it back.
volatile sig_atomic_t EchoOffFd = -1;
struct termios SavedTerminal;
struct sigaction SavedActions[4];
constexpr int CaughtSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreOnSignal(int signal) {
    if (EchoOffFd >= 0) {
        tcsetattr(EchoOffFd, TCSAFLUSH, &SavedTerminal);
        (void)!write(EchoOffFd, "\n", 1);
    }
    for (size_t i = 0; i < 4; ++i) {
        if (CaughtSignals[i] == signal) {
            sigaction(signal, &SavedActions[i], nullptr);
        }
    }
    // The signal is blocked while its own handler runs, so this raise stays pending and takes
    // effect under the restored action once the handler returns.
    raise(signal);
}

// Ctrl+Z at the prompt: the terminal goes back as it was while the tool is
// stopped (the shell may set its own modes meanwhile), and on `fg` echo goes
// off again and the prompt shows again. What was typed before is dropped.
struct termios QuietTerminal;
const char* ShownPrompt = nullptr;
size_t ShownPromptLength = 0;
struct sigaction SavedSuspend;

void SuspendOnSignal(int) {
    const int saved = errno;
    const int fd = EchoOffFd;
    if (fd >= 0) {
        tcsetattr(fd, TCSANOW, &SavedTerminal);
        WriteAll(fd, "\n", 1);
    }
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    // SIGTSTP is blocked while its handler runs; without this the raise would stay pending and not
    // stop the process at this point.
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP); // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &suspend, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (fd >= 0 && tcsetattr(fd, TCSAFLUSH, &QuietTerminal) == 0) {
        WriteAll(fd, ShownPrompt, ShownPromptLength);
    }
    // The interrupted code may still look at errno, which the calls above can change.
    errno = saved;
}

// The file being made, for the signal handler: its path and what it says,
// prepared beforehand, and its identity once it has appeared.
constexpr int GuardedSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction GuardSaved[3];
// UTF-8 takes at most 3 bytes for a UTF-16 unit, 4 for a pair of them.
char GuardPath[4 * (TV_MAX_PATH_UNITS + 1)];
char GuardNote[sizeof GuardPath + 96];
size_t GuardNoteLength = 0;
dev_t GuardDevice = 0;
ino_t GuardInode = 0;
volatile sig_atomic_t GuardState = 0; // 0 off, 1 armed, 2 the file is known

void RemoveOnSignal(int signal) {
    struct stat info {};
    // Unlinks just the file WatchMadeFile recorded: lstat does not follow a link, and another
    // device or inode means something else now has the path. In state 1 the identity is not yet
    // known, so nothing is removed.
    if (GuardState == 2 && lstat(GuardPath, &info) == 0 && info.st_dev == GuardDevice &&
        info.st_ino == GuardInode && unlink(GuardPath) == 0) {
        WriteAll(STDERR_FILENO, GuardNote, GuardNoteLength);
    }
    GuardState = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (GuardedSignals[i] == signal) {
            sigaction(signal, &GuardSaved[i], nullptr);
        }
    }
    raise(signal);
}

} // namespace

// A closed standard descriptor would be taken by the next file or driver
// connection the tool opens, which would then get its input or output.
void SetUpStreams() {
    // open hands out the lowest free descriptor. Going upwards, the ones below fd are normally
    // taken already, so with 0 open and 1 closed it returns 1 itself and nothing has to be moved.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

bool IsTerminal(Stream stream) {
    return isatty(Descriptor(stream)) != 0;
}

int TerminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

void Write(Stream stream, std::string_view utf8) {
    WriteAll(Descriptor(stream), utf8.data(), utf8.size());
}

LineResult ReadInputLine(char* buffer, size_t capacity, size_t& length) {
    return ReadDescriptorLine(STDIN_FILENO, buffer, capacity, length);
}

LineResult ReadTerminalLine(const char* prompt, char* buffer, size_t capacity, size_t& length) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return LineResult::NoTerminal;
    }
    struct termios quiet {};
    if (tcgetattr(fd, &SavedTerminal) != 0) {
        close(fd);
        return LineResult::NoTerminal;
    }
    quiet = SavedTerminal;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK));
    // ICANON keeps line editing such as backspace, and ECHONL lets the final newline show although
    // the other characters do not.
    quiet.c_lflag |= ICANON | ECHONL;
    struct sigaction action {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 4; ++i) {
        sigaction(CaughtSignals[i], &action, &SavedActions[i]);
    }
    QuietTerminal = quiet;
    ShownPrompt = prompt;
    ShownPromptLength = std::strlen(prompt);
    struct sigaction suspend {};
    suspend.sa_handler = SuspendOnSignal;
    sigemptyset(&suspend.sa_mask);
    sigaction(SIGTSTP, &suspend, &SavedSuspend);
    // Set when the saved modes, the prompt and the handlers are in place: a signal before this
    // finds -1 and leaves the terminal alone.
    EchoOffFd = fd;
    LineResult result = LineResult::Failed;
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
        WriteAll(fd, prompt, std::strlen(prompt));
        result = ReadDescriptorLine(fd, buffer, capacity, length);
        tcsetattr(fd, TCSAFLUSH, &SavedTerminal);
        // Ctrl+D ends the input with no newline for ECHONL to show, so one is written here.
        if (result == LineResult::End) {
            WriteAll(fd, "\n", 1);
        }
    }
    // Cleared before the descriptor is closed, so that a late signal does not act on a number that
    // may by then name another file.
    EchoOffFd = -1;
    sigaction(SIGTSTP, &SavedSuspend, nullptr);
    for (size_t i = 0; i < 4; ++i) {
        sigaction(CaughtSignals[i], &SavedActions[i], nullptr);
    }
    close(fd);
    return result;
}

Answer AskYesNo(const std::string& question) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return Answer::NoTerminal;
    }
    WriteAll(fd, question.data(), question.size());
    char line[16];
    size_t length = 0;
    const LineResult result = ReadDescriptorLine(fd, line, sizeof line, length);
    close(fd);
    // Any result but Ok, such as the end of input, counts as no.
    return result == LineResult::Ok && IsYes(std::string_view(line, length)) ? Answer::Yes
                                                                             : Answer::No;
}

std::optional<std::string> LoadedLibraryVersion() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&IsFileVault), &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    char* file = realpath(info.dli_fname, nullptr);
    if (file == nullptr) {
        return std::nullopt;
    }
    const std::string name = file;
    std::free(file);
    const size_t at = name.rfind(".so.");
    // The last .so. must lie in the file name: libtarnvault.so.X.Y.Z gives X.Y.Z, while
    // /opt/a.so.d/lib has a slash after the match and gives nothing.
    if (at == std::string::npos || name.find('/', at) != std::string::npos) {
        return std::nullopt;
    }
    return name.substr(at + 4);
}

void LockRegion(void* region, size_t length) {
    (void)mlock(region, length);
    // Nor in a core file, nor readable through ptrace or /proc/PID/mem by
    // another process of the user, while the tool holds a password.
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // madvise needs a page-aligned start, so the range is widened to whole pages: with 4096-byte
    // pages, 1000 bytes at 8000 become 4096 to 12288.
    const uintptr_t start = reinterpret_cast<uintptr_t>(region) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(region) + length + page - 1) & ~(page - 1);
    (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTDUMP);
    (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

Entry PathEntry(const std::u16string& path) {
    struct stat info {};
    // lstat counts a dangling link as present. Errors such as EACCES leave it open whether the
    // name is taken, hence Unknown and not Missing.
    if (lstat(Narrow(path).c_str(), &info) == 0) {
        return Entry::Present;
    }
    return errno == ENOENT || errno == ENOTDIR ? Entry::Missing : Entry::Unknown;
}

bool RemoveFile(const std::u16string& path) {
    return unlink(Narrow(path).c_str()) == 0;
}

std::u16string FullPath(const std::u16string& path) {
    // realpath fails for a file that does not exist yet, and the path is then returned as given.
    // Its result is allocated, so it is freed whether or not the conversion works.
    char* resolved = realpath(Narrow(path).c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::u16string out;
    const bool converted = Utf8ToUtf16(resolved, out);
    std::free(resolved);
    return converted ? out : path;
}

std::optional<uint64_t> StoredBytes(const std::u16string& path) {
    struct stat info {};
    if (stat(Narrow(path).c_str(), &info) != 0) {
        return std::nullopt;
    }
    // A sparse file can hold less than its length: 8 blocks are 4096 bytes, whatever st_size says.
    return uint64_t(info.st_blocks) * 512u; // st_blocks counts 512-byte units
}

void GuardMadeFile(const std::u16string& path) {
    const std::string narrow = Narrow(path);
    std::string note =
        "\r\x1b[Ktarnvault: interrupted; removed the unfinished file " + Printable(narrow) + "\n";
    if (note.size() > sizeof GuardNote) {
        note = "\r\x1b[Ktarnvault: interrupted; removed the unfinished file\n"; // too long to show
    }
    if (narrow.size() >= sizeof GuardPath) {
        return;
    }
    std::memcpy(GuardPath, narrow.c_str(), narrow.size() + 1);
    std::memcpy(GuardNote, note.data(), note.size());
    GuardNoteLength = note.size();
    GuardState = 1;
    struct sigaction action {};
    action.sa_handler = RemoveOnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 3; ++i) {
        sigaction(GuardedSignals[i], &action, &GuardSaved[i]);
    }
}

void WatchMadeFile() {
    struct stat info {};
    if (GuardState == 1 && lstat(GuardPath, &info) == 0) {
        // Identity first, state last: RemoveOnSignal relies on the device and inode as soon as it
        // sees 2.
        GuardDevice = info.st_dev;
        GuardInode = info.st_ino;
        GuardState = 2;
    }
}

void ReleaseMadeFile() {
    // Without this test, entries of GuardSaved that were never filled could be installed as the
    // signals' actions.
    if (GuardState == 0) {
        return;
    }
    // Disarmed before the old actions return, so a signal in between leaves the finished file in
    // place.
    GuardState = 0;
    for (size_t i = 0; i < 3; ++i) {
        sigaction(GuardedSignals[i], &GuardSaved[i], nullptr);
    }
}

bool DriverRefusesUs() {
    const std::string path = std::string(DeviceFolder()) + "/" + DeviceSocketName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Tries a real connection; just EACCES means refusal, so a missing socket or one that nobody
    // listens on gives false. errno is read before close can change it.
    const bool refused =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno == EACCES;
    close(fd);
    return refused;
}

std::optional<std::string> ServedDisk(char letter) {
    std::string file = DeviceFolder();
    file += '/';
    file += DrivesFolderName;
    file += '/';
    file.push_back(letter);
    struct stat info {};
    if (stat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    // A drives folder elsewhere is linked from the device folder: the disk
    // is named where it really is, as the mount table names it.
    char* real = realpath(file.c_str(), nullptr);
    if (real != nullptr) {
        file = real;
        free(real);
    }
    return file;
}

} // namespace tv::cli

namespace tv::cli {

bool SystemDriveLetter(char) {
    return false;
}

bool FileWritable(const std::u16string& path) {
    std::string file;
    // access asks without opening the file; a path that does not convert to UTF-8 counts as not
    // writable.
    return Utf16ToUtf8(path, file) && access(file.c_str(), W_OK) == 0;
}

} // namespace tv::cli
