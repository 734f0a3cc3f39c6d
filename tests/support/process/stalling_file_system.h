// Linux only: a file system that stops answering on demand, for tests of a
// stand-in whose vault file lies on a file system that stalls. The test
// target names the script (tests/standin/stalling_fs.py) in TV_STALLING_FS.
#pragma once

#ifndef TV_STALLING_FS
#error "TV_STALLING_FS names stalling_fs.py"
#endif

#include "support/process/system_program.h"
#include "support/test_support.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tv::test {

// A file system that stops answering on demand (stalling_fs.py, fusepy),
// serving backing at mountPoint; with directIo, without the page cache
// (every read and write goes to it as it is made). Its clean-up lets every
// waiter go: the stall ends and the connection is aborted, so nothing
// stays in the kernel.
class StallingFileSystem {
  public:
    StallingFileSystem(const std::filesystem::path& backing,
                       const std::filesystem::path& mountPoint, bool directIo = false)
        : backing_(backing), mountPoint_(mountPoint) {
        std::vector<std::string> words = PythonCommand();
        for (const std::string& word :
             {std::string(TV_STALLING_FS), backing.string(), mountPoint.string()}) {
            words.push_back(word);
        }
        if (directIo) {
            words.push_back("direct-io");
        }
        std::vector<char*> python;
        for (std::string& word : words) {
            python.push_back(word.data());
        }
        python.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            // Debian's own interpreter, which python3-fusepy is installed for,
            // isolated from the caller's PATH, virtual environment and
            // PYTHON* variables.
            execv(python[0], python.data());
            _exit(127);
        }
        close(out[1]);
        std::string seen;
        // Until it says so or ends, however long a loaded machine takes.
        pollfd ready{out[0], POLLIN, 0};
        while (seen.find("ready") == std::string::npos && poll(&ready, 1, -1) > 0) {
            char chunk[64];
            const ssize_t got = read(out[0], chunk, sizeof(chunk));
            if (got <= 0) {
                break;
            }
            seen.append(chunk, size_t(got));
        }
        close(out[0]);
        up_ = seen.find("ready") != std::string::npos;
    }
    ~StallingFileSystem() {
        Stall(false);
        StallFlushes(false);
        AbortConnection();
        umount2(mountPoint_.c_str(), MNT_DETACH);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    StallingFileSystem(const StallingFileSystem&) = delete;
    StallingFileSystem& operator=(const StallingFileSystem&) = delete;

    bool up() const { return up_; }
    void Stall(bool on) {
        if (on) {
            Flag(".waited", false);
        }
        Flag(".stall", on);
    }
    void FailWrites(bool on) { Flag(".fail-writes", on); }
    void SlowWrites(bool on) { Flag(".slow-writes", on); }
    // Only flushes wait; the marker shows once one has.
    void StallFlushes(bool on) { Flag(".stall-flush", on); }
    bool FlushWaiting() const { return std::filesystem::exists(backing_ / ".flush-waiting"); }
    // Waits, up to a minute, until a call has reached the stall.
    bool AwaitStalledCall() const {
        for (int i = 0; i < 1200 && !std::filesystem::exists(backing_ / ".waited"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::filesystem::exists(backing_ / ".waited");
    }

  private:
    void Flag(const char* name, bool on) {
        const std::filesystem::path flag = backing_ / name;
        if (on) {
            tv::test::WriteFileBytes(flag, {});
        } else {
            std::error_code ec;
            std::filesystem::remove(flag, ec);
        }
    }

    // Through fusectl, by the mount's device minor.
    void AbortConnection() {
        mkdir("/sys/fs/fuse/connections", 0755);
        mount("none", "/sys/fs/fuse/connections", "fusectl", 0, nullptr); // may be there already
        std::ifstream info("/proc/self/mountinfo");
        std::string line;
        while (std::getline(info, line)) {
            std::istringstream words(line);
            std::string id, parent, device, root, point;
            words >> id >> parent >> device >> root >> point;
            if (point == mountPoint_.string()) {
                const std::string minor = device.substr(device.find(':') + 1);
                std::ofstream("/sys/fs/fuse/connections/" + minor + "/abort") << "1";
            }
        }
    }

    std::filesystem::path backing_;
    std::filesystem::path mountPoint_;
    pid_t pid_ = -1;
    bool up_ = false;
};

} // namespace tv::test
