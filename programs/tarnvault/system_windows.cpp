/*
 * Gives the tool its console, streams and file queries through Win32 calls. A password is read
 * from the console in UTF-16 with echo off and handed on as UTF-8, while EchoOffConsole and
 * SavedMode let RestoreOnBreak undo the mode. The file guard needs GuardMadeFile first, since it
 * creates GuardLock; WatchMadeFile then looks for the library's handle, and ReleaseMadeFile
 * disarms the guard. Console control handlers run on a thread of their own, so the guard's fields
 * are touched under that lock, and both handlers end the process themselves.
 */
#include "system.h"
#include "line_reader.h"
#include "text.h"

#include <windows.h>

#include "tarnvault.h"

#include <cstring>
#include <cwchar>
#include <iterator>

namespace tv::cli {

namespace {

HANDLE StreamHandle(Stream stream) {
    return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// wchar_t is 16 bits wide here, like char16_t, so no copy is made; the pointer is good just as
// long as s is alive and unchanged.
const wchar_t* Wide(const std::u16string& s) {
    return reinterpret_cast<const wchar_t*>(s.c_str());
}

// The console whose echo is off, so that Ctrl+C can put it back.
HANDLE EchoOffConsole = INVALID_HANDLE_VALUE;
DWORD SavedMode = 0;

// Ctrl+C ends the tool as on Linux: the console as it was, exit code 130.
BOOL WINAPI RestoreOnBreak(DWORD) {
    if (EchoOffConsole != INVALID_HANDLE_VALUE) {
        SetConsoleMode(EchoOffConsole, SavedMode);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\r\n", 2, &written, nullptr);
    }
    ExitProcess(130);
}

// The file being made, for the console control handler: its full path,
// what to say once it is gone, and the library's handle of it once found.
std::u16string GuardPath;
std::string GuardNote;
HANDLE GuardHandle = INVALID_HANDLE_VALUE;
CRITICAL_SECTION GuardLock;
bool GuardArmed = false;

bool SamePath(const wchar_t* a, const std::u16string& b) {
    const wchar_t* plain = std::wcsncmp(a, L"\\\\?\\", 4) == 0 ? a + 4 : a;
    return CompareStringOrdinal(plain, -1, reinterpret_cast<const wchar_t*>(b.c_str()), -1, TRUE) ==
           CSTR_EQUAL;
}

bool HoldsGuardedFile(HANDLE handle) {
    wchar_t name[MAX_PATH * 4];
    const DWORD length = GetFinalPathNameByHandleW(handle, name, DWORD(std::size(name)),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A length of at least the buffer's size means the name did not fit, and counts as no match.
    // The caller holds GuardLock, as GuardPath is read here.
    return length > 0 && length < std::size(name) && SamePath(name, GuardPath);
}

// The library's handle of the file being made: handle values are multiples
// of 4, and the library's is among the first.
HANDLE FindGuardedHandle() {
    // Tries 4, 8 and so on to 65532, 16383 values at most. GetFileType screens out unused values,
    // consoles and pipes before the name is asked for.
    for (uintptr_t value = 4; value < 65536; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (GetFileType(handle) == FILE_TYPE_DISK && HoldsGuardedFile(handle)) {
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// The library holds the file it makes unshared, so it cannot be removed
// while that handle is open: the handler closes the library's handle (found
// among this process's handles by the file it names), removes the file and
// ends the process before the library writes again. After CreateDisk (while
// a file system is made) the file is simply removed.
BOOL WINAPI RemoveOnBreak(DWORD) {
    // The lock is kept until the process ends, so a main thread that reaches WatchMadeFile or
    // ReleaseMadeFile meanwhile waits there for good.
    EnterCriticalSection(&GuardLock);
    if (GuardArmed) {
        // A handle noted earlier may have been closed since and its value reused for another file,
        // so it is checked again before it is closed.
        if (GuardHandle == INVALID_HANDLE_VALUE || !HoldsGuardedFile(GuardHandle)) {
            GuardHandle = FindGuardedHandle();
        }
        if (GuardHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(GuardHandle);
        }
        const wchar_t* path = reinterpret_cast<const wchar_t*>(GuardPath.c_str());
        bool removed = false;
        bool gone = false;
        // Up to 100 tries 10 ms apart, about one second in all. A file that is not there ends the
        // loop as well, but the note is printed just when this handler deleted it.
        for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
            removed = DeleteFileW(path) != 0;
            gone = removed || GetLastError() == ERROR_FILE_NOT_FOUND;
            if (!gone) {
                Sleep(10); // a write in flight still holds the file
            }
        }
        if (removed) {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), GuardNote.data(), DWORD(GuardNote.size()),
                      &written, nullptr);
        }
    }
    ExitProcess(130);
}

// CONIN$ and CONOUT$ reach the console even when the standard streams are redirected.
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

// volatile makes each store count: a plain memset of a buffer that is about to go out of scope may
// be optimized away.
void SecureZero(void* region, size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(region);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

} // namespace

void SetUpStreams() {
    SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(StreamHandle(Stream::Err), &info)) {
        // The edges are inclusive, and the visible window is measured, not the whole buffer: Left
        // 0 and Right 119 give 120.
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
        // When each call takes its whole chunk, 150000 bytes go out as 65536, 65536 and 18928.
        const DWORD chunk = length > 65536 ? 65536 : DWORD(length);
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        length -= written;
    }
}

LineResult ReadInputLine(char* buffer, size_t capacity, size_t& length) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return ReadLineBytes(
        [input](char& c) {
            DWORD got = 0;
            if (!ReadFile(input, &c, 1, &got, nullptr)) {
                // A pipe whose writer has closed it has simply ended.
                return GetLastError() == ERROR_BROKEN_PIPE ? ByteRead::End : ByteRead::Failed;
            }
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

    // Mode and handle are set before the handler is registered, so its first possible run finds
    // both valid.
    SavedMode = mode;
    EchoOffConsole = in;
    SetConsoleCtrlHandler(RestoreOnBreak, TRUE);
    // ENABLE_PROCESSED_INPUT makes Ctrl+C a control event for RestoreOnBreak and not a character
    // of the password; line input keeps backspace working.
    SetConsoleMode(in,
                   (mode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);

    // The console hands over UTF-16; it goes on as UTF-8 like a Linux terminal's.
    wchar_t units[1024];
    size_t count = 0;
    LineResult result = LineResult::Ok;
    bool ended = false;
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
            // Past 1024 units the characters are dropped but reading goes on to the LF, so the
            // rest of the line is not left for the next read.
            if (count < sizeof units / sizeof units[0]) {
                units[count++] = unit;
            } else {
                result = LineResult::TooLong;
            }
        }
        unit = 0;
    }
    // Ctrl+Z alone on the line is the console's end of input, as Ctrl+D is
    // a terminal's.
    if (result == LineResult::Ok && count == 1 && units[0] == 0x1A) {
        result = LineResult::End;
        count = 0;
    }
    // The order matters: the mode goes back first, and RestoreOnBreak is told there is nothing to
    // undo before the handle is closed.
    SetConsoleMode(in, mode);
    EchoOffConsole = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(RestoreOnBreak, FALSE);
    WriteConsoleW(out, L"\r\n", 2, &written, nullptr);
    CloseHandle(in);
    CloseHandle(out);

    length = 0;
    if (result == LineResult::Ok) {
        const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units, int(count),
                                              buffer, int(capacity), nullptr, nullptr);
        // An empty line has count 0, for which WideCharToMultiByte returns 0; that is an Ok line
        // of length 0 and not an error. A lone surrogate fails through WC_ERR_INVALID_CHARS, and
        // too small a buffer gives TooLong. No NUL is added, so the caller must go by length.
        if (count > 0 && bytes <= 0) {
            result = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? LineResult::TooLong
                                                                 : LineResult::Failed;
        } else {
            length = size_t(bytes);
        }
    }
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
        // Units outside ASCII become a question mark: cut down to one byte, U+0179 would be 0x79,
        // the letter y.
        answer.push_back(units[i] < 0x80 ? char(units[i]) : '?');
    }
    return IsYes(answer) ? Answer::Yes : Answer::No;
}

std::optional<std::string> LoadedLibraryVersion() {
    HMODULE library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&IsFileVault), &library)) {
        return std::nullopt;
    }
    wchar_t file[MAX_PATH];
    const DWORD length = GetModuleFileNameW(library, file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::nullopt;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::string block(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (size == 0 || !GetFileVersionInfoW(file, 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) ||
        fixed == nullptr) {
        return std::nullopt;
    }
    // Each DWORD packs two 16-bit numbers: 0x00010002 and 0x00030004 give 1.2.3, and the fourth
    // number is left out. fixed points into block, which must outlive it.
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS));
}

void LockRegion(void* region, size_t length) {
    (void)VirtualLock(region, length);
}

Entry PathEntry(const std::u16string& path) {
    if (GetFileAttributesW(Wide(path)) != INVALID_FILE_ATTRIBUTES) {
        return Entry::Present;
    }
    const DWORD error = GetLastError();
    // Other errors, such as access denied, do not show that the name is free, so they give
    // Unknown.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Entry::Missing
                                                                          : Entry::Unknown;
}

bool RemoveFile(const std::u16string& path) {
    return DeleteFileW(Wide(path)) != 0;
}

std::u16string FullPath(const std::u16string& path) {
    // The first call returns the size with its NUL, the second the length without it: 5 and then 4
    // for C:\a. A second result of need or more means the path no longer fits, and it is returned
    // as given.
    const DWORD need = GetFullPathNameW(Wide(path), 0, nullptr, nullptr);
    if (need == 0) {
        return path;
    }
    std::u16string out(need, u'\0');
    const DWORD got =
        GetFullPathNameW(Wide(path), need, reinterpret_cast<wchar_t*>(out.data()), nullptr);
    if (got == 0 || got >= need) {
        return path;
    }
    out.resize(got);
    return out;
}

std::optional<uint64_t> StoredBytes(const std::u16string& path) {
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(Wide(path), &high);
    // 0xFFFFFFFF can also be a genuine low half, so GetLastError decides. With high 1 and low 0
    // the result is 4294967296.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return std::nullopt;
    }
    return uint64_t(high) << 32 | low;
}

void GuardMadeFile(const std::u16string& path) {
    static const bool ready = [] {
        InitializeCriticalSection(&GuardLock);
        return true;
    }();
    (void)ready;
    std::string shown;
    Utf16ToUtf8(path, shown);
    EnterCriticalSection(&GuardLock);
    // Made absolute because HoldsGuardedFile compares it with the absolute name behind a handle.
    GuardPath = FullPath(path);
    GuardNote =
        "\r\ntarnvault: interrupted; removed the unfinished file " + Printable(shown) + "\r\n";
    GuardHandle = INVALID_HANDLE_VALUE;
    GuardArmed = true;
    LeaveCriticalSection(&GuardLock);
    SetConsoleCtrlHandler(RemoveOnBreak, TRUE);
}

void WatchMadeFile() {
    EnterCriticalSection(&GuardLock);
    // Each call scans again until the handle is found; later calls then do nothing.
    if (GuardArmed && GuardHandle == INVALID_HANDLE_VALUE) {
        GuardHandle = FindGuardedHandle();
    }
    LeaveCriticalSection(&GuardLock);
}

void ReleaseMadeFile() {
    SetConsoleCtrlHandler(RemoveOnBreak, FALSE);
    EnterCriticalSection(&GuardLock);
    GuardArmed = false;
    GuardHandle = INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&GuardLock);
}

std::optional<std::string> ServedDisk(char) {
    return std::nullopt; // the driver presents the disk as the drive letter itself
}

bool DriverRefusesUs() {
    return false; // the library opens the driver's device for every user
}

} // namespace tv::cli

namespace tv::cli {

bool SystemDriveLetter(char letter) {
    // Bit 0 stands for A, so for C the mask is shifted by 2. The letter must be a capital from A
    // to Z.
    return (GetLogicalDrives() >> (letter - 'A') & 1) != 0;
}

bool FileWritable(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(path.c_str()));
    // Judged by the read-only attribute without opening the file; a missing file gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

} // namespace tv::cli
