/*
 * Collects the drive broadcasts and shell notices sent while a watch object lives, so that a test
 * can compare them with what it expects. On Windows a thread owns a real top-level window, and its
 * window procedure appends what arrives to two lists that the getters copy under a lock. Elsewhere
 * nothing is received: the getters read the log of the platform layer's test controls from the
 * position it had when the watch was made.
 */
#include "support/probes/notification_watch.h"

#include "platform/platform.h"

#include <mutex>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include "platform/posix/test_controls.h"
#endif

namespace tv::test {

#if defined(_WIN32)

// The lock guards seen and notices, which both threads use. The window, registration and failed
// fields need none: the watch thread writes them before it sets the ready event, and the
// constructor reads them after waiting for it.
struct NotificationWatch::Impl {
    std::thread thread;
    std::mutex lock;
    std::vector<DriveBroadcast> seen;
    std::vector<ShellNotice> notices;
    HWND window = nullptr;
    ULONG registration = 0;
    static constexpr UINT ShellNoticeMessage = WM_APP + 1;
    bool failed = false;
    std::mutex readyLock;
    bool ready = false;

    // Runs on the watch thread. Messages sent during window creation arrive before Run has stored
    // the object's pointer, so self can be null.
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_DEVICECHANGE && self != nullptr && lParam != 0) {
            const auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam);
            std::lock_guard<std::mutex> g(self->lock);
            // The last field is the sender's time-out, which a receiving window cannot see, hence
            // 0.
            self->seen.push_back(
                {uint32_t(wParam), v->dbcv_size, v->dbcv_devicetype, v->dbcv_unitmask, 0});
            return TRUE;
        }
        if (msg == ShellNoticeMessage && self != nullptr) {
            // In this form of delivery wParam points to an array of item lists and lParam is the
            // event. The message carries no flags, so the notice gets 0 for them; without a first
            // item its path stays empty.
            auto* pidls = reinterpret_cast<LPITEMIDLIST*>(wParam);
            wchar_t path[MAX_PATH] = {};
            if (pidls != nullptr && pidls[0] != nullptr) {
                SHGetPathFromIDListW(pidls[0], path);
            }
            std::u16string text;
            for (const wchar_t* p = path; *p != 0; ++p) {
                text.push_back(char16_t(*p));
            }
            std::lock_guard<std::mutex> g(self->lock);
            self->notices.push_back({int32_t(lParam), 0, text});
            return 0;
        }
        if (msg == WM_CLOSE) {
            // Closing runs in a chain: DestroyWindow brings WM_DESTROY, that posts the quit
            // message, GetMessageW then returns 0 and Run ends.
            DestroyWindow(hwnd);
            return 0;
        }
        if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    // Window, registration and message loop share one thread because Windows delivers a window's
    // messages to the thread that created it. Each way out sets the event, or the constructor
    // would wait forever.
    void Run(HANDLE readyEvent) {
        WNDCLASSW cls = {};
        cls.lpfnWndProc = Proc;
        cls.hInstance = GetModuleHandleW(nullptr);
        cls.lpszClassName = L"TarnvaultTestWatch";
        RegisterClassW(&cls); // a second watch finds it registered already
        // An ordinary top-level window, though never shown: broadcasts do not reach message-only
        // windows.
        window = CreateWindowExW(0, cls.lpszClassName, L"tarnvault test watch", WS_OVERLAPPEDWINDOW,
                                 0, 0, 10, 10, nullptr, nullptr, cls.hInstance, nullptr);
        if (window == nullptr) {
            failed = true;
            SetEvent(readyEvent);
            return;
        }
        // Stored before registering, so that the first notice already finds its object.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        LPITEMIDLIST desktop = nullptr;
        SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktop);
        // The desktop is the root of the shell's tree; with TRUE for its whole subtree, drives of
        // any letter are covered.
        SHChangeNotifyEntry everything = {desktop, TRUE};
        registration = SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_InterruptLevel,
                                              SHCNE_DRIVEADD | SHCNE_DRIVEREMOVED,
                                              ShellNoticeMessage, 1, &everything);
        CoTaskMemFree(desktop);
        if (registration == 0) {
            failed = true;
            DestroyWindow(window);
            window = nullptr;
            SetEvent(readyEvent);
            return;
        }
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
    WaitForSingleObject(ready, INFINITE); // the thread always sets it, however late
    CloseHandle(ready);
    if (impl_->failed || impl_->window == nullptr) {
        // The thread has already left Run or is about to; it must be joined before the throw,
        // since destroying a joinable std::thread ends the program.
        impl_->thread.join();
        throw std::runtime_error("cannot create a window to watch broadcasts");
    }
}

NotificationWatch::~NotificationWatch() {
    SHChangeNotifyDeregister(impl_->registration);
    // Posted, not destroyed from here: only the thread that created a window may destroy it. The
    // join then keeps Impl alive until that thread has finished with it.
    PostMessageW(impl_->window, WM_CLOSE, 0, 0);
    impl_->thread.join();
}

std::vector<DriveBroadcast> NotificationWatch::Broadcasts() {
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->seen;
}

// Shell notices arrive some time after they are sent, so this looks up to 300 times, 10 ms apart
// (about 3 seconds), and then returns what there is, even if fewer. With expected 0 it returns at
// once, without waiting for stragglers.
std::vector<ShellNotice> NotificationWatch::ShellNotices(size_t expected) {
    for (int i = 0; i < 300; ++i) {
        {
            std::lock_guard<std::mutex> g(impl_->lock);
            if (impl_->notices.size() >= expected) {
                return impl_->notices;
            }
        }
        // Sleeps outside the lock's scope, so the window procedure can add notices meanwhile.
        Sleep(10);
    }
    std::lock_guard<std::mutex> g(impl_->lock);
    return impl_->notices;
}

#else

struct NotificationWatch::Impl {
    // Length of the log at construction: if 3 entries were there, the first one reported is
    // log[3].
    size_t start = 0;
};

NotificationWatch::NotificationWatch() : impl_(new Impl) {
    impl_->start = tv::testcontrols::Notifications().size();
}
NotificationWatch::~NotificationWatch() = default;

std::vector<DriveBroadcast> NotificationWatch::Broadcasts() {
    std::vector<DriveBroadcast> out;
    auto log = tv::testcontrols::Notifications();
    for (size_t i = impl_->start; i < log.size(); ++i) {
        const auto& n = log[i];
        if (n.kind == tv::testcontrols::Notification::Broadcast) {
            // The result has no room for the target window, message or send flags, so a wrong one
            // is raised here as an error.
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

std::vector<ShellNotice> NotificationWatch::ShellNotices(size_t) {
    std::vector<ShellNotice> out; // logged as they are sent: nothing to wait for
    auto log = tv::testcontrols::Notifications();
    for (size_t i = impl_->start; i < log.size(); ++i) {
        if (log[i].kind == tv::testcontrols::Notification::ShellChange) {
            out.push_back({log[i].event, log[i].flags, log[i].path});
        }
    }
    return out;
}

#endif

} // namespace tv::test
