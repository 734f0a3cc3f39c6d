#include "askpass.h"

#include <windows.h>

namespace tv::cli {

// Windows has no askpass convention and no systemd: a program given is
// refused as one that cannot be run.
ProgramLine ReadProgramLine(const std::string&, const std::string&, char*, size_t, size_t& length) {
    length = 0;
    return ProgramLine::NotRun;
}

std::string SystemAskPassword() {
    return "";
}

bool HasTerminal() {
    const HANDLE console =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(console);
    return true;
}

} // namespace tv::cli
