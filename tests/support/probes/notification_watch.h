// What the library announced about drive letters during a test: on Linux
// from the platform layer's log; on Windows through a top-level window of
// the test process that receives the WM_DEVICECHANGE broadcasts and, being
// registered with SHChangeNotifyRegister, the shell's drive notices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv::test {

struct DriveBroadcast {
    uint32_t event;    // wParam: DBT_DEVICEARRIVAL, ...
    uint32_t size;     // dbcv_size
    uint32_t type;     // dbcv_devicetype
    uint32_t unitMask; // dbcv_unitmask
    uint32_t timeout;  // SendMessageTimeoutW's time-out; seen on Linux only (else 0)
};

struct ShellNotice {
    int32_t event;  // SHCNE_DRIVEADD, SHCNE_DRIVEREMOVED
    uint32_t flags; // seen on Linux only (else 0)
    std::u16string path;
};

class NotificationWatch {
  public:
    NotificationWatch();
    ~NotificationWatch();
    NotificationWatch(const NotificationWatch&) = delete;
    NotificationWatch& operator=(const NotificationWatch&) = delete;

    // Only what arrived since the watch began, in order.
    std::vector<DriveBroadcast> Broadcasts();
    // Shell notices reach a window a moment after they are sent: this waits
    // (a few seconds at most) until at least `expected` have arrived.
    std::vector<ShellNotice> ShellNotices(size_t expected = 0);
    // Broadcast time-outs and shell notice flags can only be seen on Linux.
    static constexpr bool SeesTimeoutsAndFlags =
#if defined(_WIN32)
        false;
#else
        true;
#endif

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tv::test
