/*
 * Reaches the standard streams through their Win32 handles, looked up anew on each call. Output
 * passes through as UTF-8 bytes, which a console shows correctly only after SetUpStreams.
 */
#include "streams.h"

#include <windows.h>

namespace tv::cli {

namespace {

HANDLE StreamHandle(Stream stream) {
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

void SetUpStreams() {
    SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    // The call fails for a file or pipe, which tells them from a console.
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(StreamHandle(Stream::Err), &info)) {
        // Both edges are inclusive: 0 to 119 is 120 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) {
            return columns;
        }
    }
    return 80;
}

void Write(Stream stream, std::string_view utf8) {
    const HANDLE handle = StreamHandle(stream);
    const char* data = utf8.data();
    size_t length = utf8.size();
    while (length > 0) {
        DWORD written = 0;
        // 70000 bytes go out as 65536 and then 4464, if each write is complete.
        const DWORD chunk = length > 65536 ? 65536 : DWORD(length);
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        length -= written;
    }
}

} // namespace tv::cli
