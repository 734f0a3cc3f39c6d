#include "line_input.h"

#include "descriptor_write.h"
#include "line_reader.h"
#include "text/text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace tv::cli {

namespace {

// The terminal whose echo is off, so that a signal can put it back. The
// handlers may run on any thread: a lock-free atomic, stored after the
// terminal's saved modes and the prompt are set, and loaded by a handler
// before it uses them.
std::atomic<int> EchoOffFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct termios SavedTerminal;
struct sigaction SavedActions[4];
constexpr int CaughtSignals[4] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreOnSignal(int signal) {
    if (const int fd = EchoOffFd.load(); fd >= 0) {
        tcsetattr(fd, TCSAFLUSH, &SavedTerminal);
        (void)!write(fd, "\n", 1);
    }
    for (size_t i = 0; i < 4; ++i) {
        if (CaughtSignals[i] == signal) {
            sigaction(signal, &SavedActions[i], nullptr);
        }
    }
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
    const int fd = EchoOffFd.load();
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
    sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
    raise(SIGTSTP); // stopped here until SIGCONT
    sigprocmask(SIG_BLOCK, &suspend, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (fd >= 0 && tcsetattr(fd, TCSAFLUSH, &QuietTerminal) == 0) {
        WriteAll(fd, ShownPrompt, ShownPromptLength);
    }
    errno = saved;
}

} // namespace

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
    EchoOffFd.store(fd);
    LineResult result = LineResult::Failed;
    // Echo goes off before the prompt shows, so nothing typed after it echoes.
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
        WriteAll(fd, prompt, std::strlen(prompt));
        result = ReadDescriptorLine(fd, buffer, capacity, length);
        tcsetattr(fd, TCSAFLUSH, &SavedTerminal);
        if (result == LineResult::End) {
            WriteAll(fd, "\n", 1);
        }
    }
    EchoOffFd.store(-1);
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
    return result == LineResult::Ok && IsYes(std::string_view(line, length)) ? Answer::Yes
                                                                             : Answer::No;
}

} // namespace tv::cli
