// Shell change notifications and window broadcasts. Linux has neither
// listener: the shipped library drops them, and the tests' build keeps what
// the library announced for tests to read.
#include "layer.h"

#include <cstring>

void SHChangeNotify(LONG wEventId, UINT uFlags, LPCVOID dwItem1, LPCVOID dwItem2) {
    (void)dwItem2; // a second item belongs to renames, which the library never announces
    if constexpr (!tv::platform::TestControlsBuilt) {
        (void)wEventId, (void)uFlags, (void)dwItem1;
        return;
    }
    tv::testcontrols::Notification note{};
    note.kind = tv::testcontrols::Notification::ShellChange;
    note.event = wEventId;
    note.flags = uFlags;
    if ((uFlags & SHCNF_TYPE) == SHCNF_PATHW && dwItem1 != nullptr) {
        note.path = static_cast<const char16_t*>(dwItem1);
    }
    tv::platform::Notified(note);
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, PDWORD_PTR lpdwResult) {
    if (lpdwResult) {
        *lpdwResult = 0;
    }
    if constexpr (!tv::platform::TestControlsBuilt) {
        (void)hWnd, (void)Msg, (void)wParam, (void)lParam, (void)fuFlags, (void)uTimeout;
        return 1;
    }
    tv::testcontrols::Notification note{};
    note.kind = tv::testcontrols::Notification::Broadcast;
    note.window = hWnd;
    note.message = Msg;
    note.wParam = wParam;
    if (Msg == WM_DEVICECHANGE && lParam != 0) {
        std::memcpy(&note.volume, reinterpret_cast<const void*>(lParam), sizeof note.volume);
    }
    note.smtoFlags = fuFlags;
    note.timeout = uTimeout;
    tv::platform::Notified(note);
    return 1;
}
