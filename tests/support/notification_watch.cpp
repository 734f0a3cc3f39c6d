/*
 * Records the drive-letter announcements made while a watch object lives. On Windows a top-level
 * window that is never shown, on a thread of its own, collects WM_DEVICECHANGE messages into a
 * list that a mutex shares with the test thread; shell notices are not collected there. Elsewhere
 * nothing runs in the background: the constructor notes how long the platform layer's log already
 * is, and the getters filter what was added after that point.
 */
#include "notification_watch.h"

#include "platform/platform.h"

#include <mutex>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include "platform/posix/test_controls.h"
#endif

namespace tvt {

#if defined(_WIN32)

struct NotificationWatch::Impl {
    std::thread thread;
    std::mutex lock;
    std::vector<DriveBroadcast> seen;
    HWND window = nullptr;
    bool failed = false;
    std::mutex readyLock;
    bool ready = false;

    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // The pointer is null until Run stores it, so messages sent while the window is being
        // created fall through to DefWindowProcW. A WM_DEVICECHANGE with a zero lParam carries no
        // structure to read and goes the same way.
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_DEVICECHANGE && self != nullptr && lParam != 0) {
            const auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
            std::lock_guard<std::mutex> g(self->lock);
            self->seen.push_back(
                {uint32_t(wParam), v->dbcv_size, v->dbcv_devicetype, v->dbcv_unitmask, 0});
            return TRUE;
        }
        if (msg == WM_CLOSE) {
            DestroyWindow(hwnd);
            return 0;
        }
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    void Run(HANDLE readyEvent) {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = Proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"TarnvaultTestWatch";
        RegisterClassW(&cls); // a second watch finds it registered already
        window = CreateWindowExW(0, cls.lpszClassName, L"tarnvault test watch",
                                 WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                 cls.hInstance, nullptr);
        if (window == nullptr) {
            failed = true;
            SetEvent(readyEvent);
            return;
        }
        // Stored before the event is set: once the constructor has returned, a broadcast must find
        // the watch or it would go unrecorded.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetEvent(readyEvent);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
};

NotificationWatch::NotificationWatch() : impl_(new Impl) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    impl_->thread = std::thread([this, ready] { impl_->Run(ready); });
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
    // A constructor that throws never reaches the destructor, so the thread is joined here;
    // destroying a joinable std::thread would end the process.
    if (impl_->failed || impl_->window == nullptr) {
        impl_->thread.join();
        throw std::runtime_error("cannot create a window to watch broadcasts");
    }
}

NotificationWatch::~NotificationWatch() {
    // Only the thread that created a window may destroy it, so the close is posted: WM_CLOSE
    // destroys the window, WM_DESTROY posts the quit message, and GetMessageW then returns 0 and
    // ends Run.
    PostMessageW(impl_->window, WM_CLOSE, 0, 0);
    impl_->thread.join();
}

std::vector<DriveBroadcast> NotificationWatch::Broadcasts() {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->seen;
}

std::vector<ShellNotice> NotificationWatch::ShellNotices() { return {}; }

#else

struct NotificationWatch::Impl {
    size_t start = 0;
};

NotificationWatch::NotificationWatch() : impl_(new Impl) {
    impl_->start = tvtest::Notifications().size();
}
NotificationWatch::~NotificationWatch() = default;

std::vector<DriveBroadcast> NotificationWatch::Broadcasts() {
    std::vector<DriveBroadcast> out;
    auto log = tvtest::Notifications();
    // With 3 entries logged before the watch and 5 now, entries 3 and 4 are looked at.
    for (size_t i = impl_->start; i < log.size(); ++i) {
        const auto& n = log[i];
        if (n.kind == tvtest::Notification::Broadcast) {
            if (n.window != HWND_BROADCAST || n.message != WM_DEVICECHANGE ||
                n.smtoFlags != SMTO_NORMAL) {
                throw std::runtime_error("a broadcast went elsewhere than to every window");
            }
            out.push_back({uint32_t(n.wParam), n.volume.dbcv_size, n.volume.dbcv_devicetype,
                           n.volume.dbcv_unitmask, n.timeout});
        }
    }
    return out;
}

std::vector<ShellNotice> NotificationWatch::ShellNotices() {
    std::vector<ShellNotice> out;
    auto log = tvtest::Notifications();
    for (size_t i = impl_->start; i < log.size(); ++i) {
        if (log[i].kind == tvtest::Notification::ShellChange) {
            out.push_back({log[i].event, log[i].flags, log[i].path});
        }
    }
    return out;
}

#endif

} // namespace tvt
