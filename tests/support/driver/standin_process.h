// Linux only: the vault disk driver stand-in (tarnvault-standin) as a child
// process of a test, serving a device folder of its own.
#pragma once

#ifndef _WIN32

#include "support/driver/device_folder.h"
#include "standin_control.h"
#include "support/driver/standin_controls.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tv::test {

// One connection to a stand-in's socket: what a library handle is.
class StandinConnection {
  public:
    explicit StandinConnection(const std::filesystem::path& socketPath);
    ~StandinConnection();
    StandinConnection(const StandinConnection&) = delete;
    StandinConnection& operator=(const StandinConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // One DeviceIoControl: sends buffer, replaces it with the reply. False
    // when the stand-in failed the request or the connection broke.
    bool Call(uint32_t code, std::vector<uint8_t>& buffer, uint32_t* returned = nullptr);

  private:
    int fd_ = -1;
};

// How a test starts the stand-in. By default it serves no disk
// (--no-drives): tests of the protocol alone need no FUSE.
struct StandinStart {
    bool ServeDrives = false;    // serve mounted disks in dir()/drives, or where Arguments say
    bool RecordRequests = false; // --record-requests: LastRequest() answers (copies hold passwords)
    std::vector<std::string> Arguments; // added to the command line
    std::vector<std::string> Launcher;  // a command that runs the stand-in (it execs it); a
                                        // first word without a slash is a system program
    // The device folder of a stand-in that was stopped, served again (and
    // left in place); empty for a fresh one.
    std::filesystem::path Dir;
    std::string Binary; // the stand-in program; empty: its test build (TV_STANDIN_BINARY)
};

// The default start, with --record-requests or without.
inline StandinStart RecordingRequests(bool record) {
    StandinStart start;
    start.RecordRequests = record;
    return start;
}

// Starts the stand-in in a fresh device folder, points TARNVAULT_DEVICE_DIR
// of this process at it and waits until it listens; throws std::runtime_error
// when it does not come up. The destructor stops it and restores the variable.
//
// The control helpers use one connection of their own, opened at start, which
// Counters() leaves out of OpenHandles.
class StandinProcess {
  public:
    explicit StandinProcess(const StandinStart& start = {});
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socketPath() const { return dir_ / "TARNDISK"; }
    std::filesystem::path drivesDir() const { return dir_ / "drives"; }
    // What it has written to its standard error so far (serving runs keep it
    // in a file, and the destructor shows it on the test's standard error).
    std::string Errors() const;
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // Stops the process now (SIGTERM, then waits); the destructor does it too.
    // Returns the exit status as waitpid gave it, or -1 when it was not running.
    int Stop();
    // Waits up to timeoutMs for the process to end by itself, without a
    // signal (a hand-over to a successor ends it): its exit status as
    // waitpid gave it, or -1 when it is still there (and left running).
    int WaitForExit(int timeoutMs);

    // The stand-in's own control codes (standin_control.h); false when the
    // stand-in refused or could not be reached.
    bool Control(uint32_t code, std::vector<uint8_t>& buffer, uint32_t* returned = nullptr);
    // Control, as the control records' encoder takes it.
    StandinTransport Transport();
    bool FailNext(uint32_t function = StandinAnyFunction);
    bool SetStatus(uint32_t function, int32_t status);
    bool SetReplyByte(uint32_t function, uint32_t offset, uint8_t value);
    bool Reset();
    std::optional<StandinCounters> Counters();
    // The last library request as it arrived: its code and its bytes; none
    // unless the stand-in was started with RecordRequests.
    std::optional<std::pair<uint32_t, std::vector<uint8_t>>> LastRequest();

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    bool keepsErrors_ = false;
    bool ownsDir_ = true;
    std::optional<StandinConnection> control_;
    std::optional<DeviceFolderSetting> deviceFolder_;
};

} // namespace tv::test

#endif
