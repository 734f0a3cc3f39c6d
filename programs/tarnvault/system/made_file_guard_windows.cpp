#include "made_file_guard.h"

#include "paths.h"
#include "text/text.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <iterator>

namespace tv::cli {

namespace {

// The file being made, for the console control handler: its full path,
// what to say once it is gone, and the handle that writes it once found.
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
    return length > 0 && length < std::size(name) && SamePath(name, GuardPath);
}

// The handle that writes the file being made: handle values are multiples
// of 4, and it is among the first.
HANDLE FindGuardedHandle() {
    for (uintptr_t value = 4; value < 65536; value += 4) {
        const HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (GetFileType(handle) == FILE_TYPE_DISK && HoldsGuardedFile(handle)) {
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// A vault file is held unshared while it is written, so it cannot be
// removed while that handle is open: the handler closes the handle (found
// among this process's handles by the file it names), removes the file and
// ends the process before the next write. Once the vault is written (while
// a file system is made) the file is simply removed.
BOOL WINAPI RemoveOnBreak(DWORD) {
    EnterCriticalSection(&GuardLock);
    if (GuardArmed) {
        if (GuardHandle == INVALID_HANDLE_VALUE || !HoldsGuardedFile(GuardHandle)) {
            GuardHandle = FindGuardedHandle();
        }
        if (GuardHandle != INVALID_HANDLE_VALUE) {
            CloseHandle(GuardHandle);
        }
        const wchar_t* path = reinterpret_cast<const wchar_t*>(GuardPath.c_str());
        bool gone = false;
        for (int attempt = 0; attempt < 100 && !gone; ++attempt) {
            // Under Wine a first try can leave the file to go once the last
            // handle closes and fail all the same; the next finds it gone.
            // Gone is what counts: the guard watches only a file the tool made.
            gone = DeleteFileW(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
            if (!gone) {
                Sleep(10); // a write in flight still holds the file
            }
        }
        if (gone) {
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), GuardNote.data(), DWORD(GuardNote.size()),
                      &written, nullptr);
        }
    }
    ExitProcess(130);
}

} // namespace

void GuardMadeFile(const std::u16string& path) {
    static const bool ready = [] {
        InitializeCriticalSection(&GuardLock);
        return true;
    }();
    (void)ready;
    std::string shown;
    Utf16ToUtf8(path, shown);
    EnterCriticalSection(&GuardLock);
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

} // namespace tv::cli
