#include "loop_device.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tv::linuxmount {

namespace {

// Deeper than the kernel's 128 KiB, but no deeper: the page cache takes
// folios as large as the readahead window, and on a virtual machine that
// reports free memory to its host, folios of 1 MiB and more come from the
// blocks already handed back, each page of which then faults in the host
// (there, cold sequential reads at 4 MiB ran at half the speed of 512 KiB).
constexpr unsigned LoopReadaheadKiB = 512;

std::string Because(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

int AttachLoop(const std::string& disk, bool readOnly, std::string& error) {
    const int backing = open(disk.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (backing < 0) {
        error = Because("cannot open the served disk " + disk, errno);
        return -1;
    }
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        error = Because("no loop device can be had (/dev/loop-control)", errno);
        close(backing);
        return -1;
    }
    int loop = -1;
    // Another process may take the free device first: ask again then.
    for (int attempt = 0; attempt < 16 && loop < 0; ++attempt) {
        const int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            error = Because("no free loop device", errno);
            break;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        loop = open(device.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
        if (loop < 0) {
            error = Because("cannot open " + device, errno);
            break;
        }
        loop_config config{};
        config.fd = uint32_t(backing);
        config.info.lo_flags =
            LO_FLAGS_DIRECT_IO | LO_FLAGS_AUTOCLEAR | (readOnly ? LO_FLAGS_READ_ONLY : 0);
        std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), disk.c_str(),
                     LO_NAME_SIZE - 1);
        if (ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            const int why = errno;
            close(loop);
            loop = -1;
            if (why != EBUSY) {
                error = Because("cannot set up " + device + " over " + disk, why);
                break;
            }
        }
    }
    close(control);
    close(backing);
    return loop;
}

std::string LoopDeviceName(int loop) {
    struct stat st {};
    fstat(loop, &st);
    return "/dev/loop" + std::to_string(minor(st.st_rdev));
}

void DeepenReadahead(const std::string& device) {
    std::ofstream("/sys/block/" + device.substr(5) + "/queue/read_ahead_kb")
        << LoopReadaheadKiB << "\n";
}

} // namespace tv::linuxmount
