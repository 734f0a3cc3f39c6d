/*
 * Reads standard input as raw bytes through ReadLineBytes, while passwords and yes/no answers come
 * from CONIN$ and CONOUT$, so they reach the console even when the standard streams are
 * redirected. During a password read, SavedMode and EchoOffConsole are shared with the Ctrl+C
 * handler, which the system runs on another thread. They must therefore be set before the handler
 * is registered.
 */
#include "line_input.h"

#include "line_reader.h"
#include "text/text.h"

#include <windows.h>

namespace tv::cli {

namespace {

// The console whose echo is off, so that Ctrl+C can put it back.
HANDLE EchoOffConsole = INVALID_HANDLE_VALUE;
DWORD SavedMode = 0;

// Ctrl+C ends the tool as on Linux: the console as it was, exit code 130.
BOOL WINAPI RestoreOnBreak(DWORD) {
    // A valid handle means a password read is under way and SavedMode holds the mode to put back.
    if (EchoOffConsole != INVALID_HANDLE_VALUE) {
        SetConsoleMode(EchoOffConsole, SavedMode);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
    }
    ExitProcess(130);
}

HANDLE OpenConsole(const wchar_t* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

void CloseConsole(HANDLE console) {
    if (console != INVALID_HANDLE_VALUE) {
        CloseHandle(console);
    }
}

// The console's input and output, or false (both closed) when there is none.
bool OpenConsoles(HANDLE& in, HANDLE& out, DWORD& mode) {
    in = OpenConsole(L"CONIN$");
    out = OpenConsole(L"CONOUT$");
    // One open may succeed while the other fails, hence CloseConsole, which skips an invalid
    // handle.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
        CloseConsole(in);
        CloseConsole(out);
        return false;
    }
    return true;
}

void ShowOnConsole(HANDLE out, const std::string& utf8) {
    std::u16string shown;
    Utf8ToUtf16(utf8, shown);
    DWORD written = 0;
    WriteConsoleW(out, shown.c_str(), DWORD(shown.size()), &written, nullptr);
}

// Writes through a volatile pointer, since the compiler may drop a plain memset on a buffer that
// is not read again.
void SecureZero(void* region, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(region);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

} // namespace

LineResult ReadInputLine(char* buffer, size_t capacity, size_t& length) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return ReadLineBytes(
        [input](char& c) {
            DWORD got = 0;
            if (!ReadFile(input, &c, 1, &got, nullptr)) {
                // A pipe whose writer has closed it has simply ended.
                return GetLastError() == ERROR_BROKEN_PIPE ? ByteRead::End : ByteRead::Failed;
            }
            // A successful read of zero bytes is the end of a file.
            return got == 0 ? ByteRead::End : ByteRead::Got;
        },
        buffer, capacity, length);
}

LineResult ReadTerminalLine(const char* prompt, char* buffer, size_t capacity, size_t& length) {
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (!OpenConsoles(in, out, mode)) {
        return LineResult::NoTerminal;
    }
    ShowOnConsole(out, prompt);
    DWORD written = 0;

    // The mode is stored before the handle, as the handler takes a valid handle to mean that
    // SavedMode is set.
    SavedMode = mode;
    EchoOffConsole = in;
    SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
    SetConsoleMode(in,
                   (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);

    // The console hands over UTF-16; it goes on as UTF-8 like a Linux terminal's.
    wchar_t units[1024];
    size_t count = 0;
    LineResult result = LineResult::Ok;
    bool ended = false;
    // Units are taken until LF even when the array is full, so the rest of an overlong line is not
    // left for the next reader. The 1025th unit turns the result into TooLong.
    while (!ended) {
        wchar_t unit = 0;
        DWORD got = 0;
        if (!ReadConsoleW(in, &unit, 1, &got, nullptr)) {
            result = LineResult::Failed;
            break;
        }
        if (got == 0 || unit == L'\n') {
            ended = true;
        } else if (unit != L'\r') {
            if (count < sizeof units / sizeof units[0]) {
                units[count++] = unit;
            } else {
                result = LineResult::TooLong;
            }
        }
        // Leaves no typed character behind in the loop's variable.
        unit = 0;
    }
    // Ctrl+Z alone on the line is the console's end of input, as Ctrl+D is
    // a terminal's.
    if (result == LineResult::Ok && count == 1 && units[0] == 0x1A) {
        result = LineResult::End;
        count = 0;
    }
    // The mode goes back before the handle is cleared; the other way round, a Ctrl+C in between
    // would end the tool with echo still off.
    SetConsoleMode(in, mode);
    EchoOffConsole = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
    // The user's Enter was not echoed, so the line break is written here.
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(out);

    length = 0;
    if (result == LineResult::Ok) {
        // WC_ERR_INVALID_CHARS makes a lone surrogate fail instead of silently becoming another
        // character. An empty line converts to 0 bytes, which counts as an error only when there
        // were units to convert.
        const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, int(count),
                                              buffer, int(capacity), nullptr, nullptr);
        if (count > 0 && bytes <= 0) {
            result = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? LineResult::TooLong
                                                                 : LineResult::Failed;
        } else {
            length = size_t(bytes);
        }
    }
    // The UTF-16 copy of the password is wiped on success and failure alike.
    SecureZero(units, sizeof units);
    return result;
}

Answer AskYesNo(const std::string& question) {
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (!OpenConsoles(in, out, mode)) {
        return Answer::NoTerminal;
    }
    ShowOnConsole(out, question);
    wchar_t units[16];
    DWORD got = 0;
    const bool read = ReadConsoleW(in, units, 16, &got, nullptr) != 0;
    CloseHandle(out);
    CloseHandle(in);
    std::string answer;
    for (DWORD i = 0; read && i < got && units[i] != L'\r' && units[i] != L'\n'; ++i) {
        // A plain cast would keep only the low byte, turning U+0179 into 0x79, which is "y"; a "?"
        // cannot pass for a yes. After a failed read the answer stays empty.
        answer.push_back(units[i] < 0x80 ? char(units[i]) : '?');
    }
    return IsYes(answer) ? Answer::Yes : Answer::No;
}

} // namespace tv::cli
