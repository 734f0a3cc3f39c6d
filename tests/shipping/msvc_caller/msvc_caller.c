/* A Windows program built the way a Microsoft toolchain builds one: compiled
 * for the MSVC ABI and linked by a Microsoft-compatible linker against
 * tarnvault.lib. No C runtime: its own entry point, and the few kernel32
 * functions it needs declared here. */
#include "export_checks.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int exitCode);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) int __stdcall DeleteFileW(const wchar_t* path);

#define TV_STD_OUTPUT_HANDLE ((unsigned long)-11)

static void Write(const char* text) {
    unsigned long size = 0, written = 0;
    while (text[size] != 0) {
        size++;
    }
    WriteFile(GetStdHandle(TV_STD_OUTPUT_HANDLE), text, size, &written, 0);
}

static void WriteNumber(uint64_t value) {
    char digits[24];
    int at = (int)sizeof digits - 1;
    digits[at] = 0;
    do {
        digits[--at] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Write(digits + at);
}

static void Report(const char* what, uint64_t got, uint64_t want) {
    Write(got == want ? "ok   " : "FAIL ");
    Write(what);
    Write(" = ");
    WriteNumber(got);
    Write(" (want ");
    WriteNumber(want);
    Write(")\r\n");
}

void __stdcall TvStart(void) {
    const TvChar16* path = TV_UTF16("msvc_caller.tv");
    DeleteFileW(path);
    int failed = TvRunExportChecks(path, Report);
    DeleteFileW(path);
    WriteNumber((uint64_t)failed);
    Write(" of the checks failed\r\n");
    ExitProcess(failed == 0 ? 0 : 1);
}
