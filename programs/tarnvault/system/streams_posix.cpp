#include "streams.h"

#include "descriptor_write.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tv::cli {

namespace {

int Descriptor(Stream stream) {
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

} // namespace

// A closed standard descriptor would be taken by the next file or driver
// connection the tool opens, which would then get its input or output.
void SetUpStreams() {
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

} // namespace tv::cli
