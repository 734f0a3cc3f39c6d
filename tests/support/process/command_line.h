// Windows only: building the command line of a child process, and starting
// it.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <string>

namespace tv::test {

// One argument quoted the way the C runtime splits a command line:
// backslashes double only before a quote.
inline std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// CreateProcessW with inherited handles. Wine now and then fails a process
// start under load (ERROR_INTERNAL_ERROR) and a later attempt starts it, so
// a failed start is tried again for about two seconds. On failure
// GetLastError tells the last attempt's error.
inline bool StartProcess(const wchar_t* program, std::wstring& commandLine, DWORD flags,
                         const wchar_t* workingDir, STARTUPINFOW& startup,
                         PROCESS_INFORMATION& started) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        if (CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           workingDir, &startup, &started)) {
            return true;
        }
    }
    return false;
}

} // namespace tv::test

#endif
