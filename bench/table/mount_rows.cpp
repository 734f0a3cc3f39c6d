#include "mount_rows.h"

#include "bench_inputs.h"

#include "tarnvault.h"

#include "driver_records.h"
#include "support/driver/scripted_device.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef TV_STANDIN_BINARY
#error "TV_STANDIN_BINARY names the tarnvault-standin program"
#endif

extern char** environ;

namespace tv::bench {

namespace {

// The Linux stand-in, started here with --no-drives so that a mount costs
// only what the driver's protocol costs: no disk is served.
class Standin {
  public:
    // Starts the program with its standard output on a pipe and blocks until it prints "ready".
    // False means that the pipe or the spawn failed, or that the output ended without that word.
    bool Start(const fs::path& dir) {
        int out[2];
        if (pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string binary = TV_STANDIN_BINARY, dirText = dir.string();
        const char* argv[] = {binary.c_str(), "--dir", dirText.c_str(), "--no-drives", nullptr};
        const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr,
                                        const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its copy of the write end; otherwise read would never see end
        // of file if the child exited early, and the loop below would hang.
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            pid_ = -1;
            return false;
        }
        std::string seen;
        char chunk[64];
        ssize_t got;
        // The word may arrive in pieces, "rea" and then "dy\n", so the search runs over all the
        // text gathered so far.
        while (seen.find("ready\n") == std::string::npos &&
               (got = read(out[0], chunk, sizeof chunk)) > 0) {
            seen.append(chunk, size_t(got));
        }
        close(out[0]);
        return seen.find("ready\n") != std::string::npos;
    }
    // Waiting after the signal reaps the child, so it has ended before the destructor returns. A
    // pid of -1 means nothing was started, and kill must not be given that value, which addresses
    // every process it may signal.
    ~Standin() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = -1;
};

fs::path MountVault;
bool StandinUp = false;

void MountOurs(benchmark::State& state) {
    if (!StandinUp) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    const std::u16string path = ToU16(MountVault);
    for (auto _ : state) {
        const uint32_t status = MountDisk(reinterpret_cast<const TvChar16*>(path.c_str()),
                                          reinterpret_cast<const TvChar16*>(Password), 'T', 0);
        // The dismount is not timed, but it has to happen in each round: it frees letter T for the
        // next mount.
        state.PauseTiming();
        DismountDisk('T', 0);
        state.ResumeTiming();
        if (status != TV_MOUNT_OK) {
            state.SkipWithError("MountDisk failed");
            break;
        }
    }
}

HANDLE DoNothingDevice = INVALID_HANDLE_VALUE;

// One request of a mount's size to a device that answers at once.
void DeviceRoundTrip(benchmark::State& state) {
    if (DoNothingDevice == INVALID_HANDLE_VALUE) {
        state.SkipWithError("no device");
        return;
    }
    // One buffer serves as input and output. Zeros are enough, since the scripted handler ignores
    // the contents.
    std::vector<uint8_t> request(sizeof(MountRequest), 0);
    DWORD returned = 0;
    for (auto _ : state) {
        if (!DeviceIoControl(DoNothingDevice, IOCTL_VAULT_MOUNT, request.data(),
                             DWORD(request.size()), request.data(), DWORD(request.size()),
                             &returned, nullptr)) {
            state.SkipWithError("device call failed");
            break;
        }
    }
}

std::optional<Standin> RunningStandin;
std::unique_ptr<tv::test::ScriptedDevice> Device;

} // namespace

void PrepareMountRows(const fs::path& work) {
    const fs::path deviceDir = work / "device";
    fs::create_directories(deviceDir);
    MountVault = work / "mount.tv";
    // Has to be set before the library first looks for its driver, which happens in the calls
    // below.
    setenv("TARNVAULT_DEVICE_DIR", deviceDir.c_str(), 1);
    RunningStandin.emplace();
    // The steps stop at the first failure, and the flag is true only if all succeeded. The disk is
    // 1 MiB (2048 sectors), and the closing dismount leaves letter T free for the timed mounts.
    StandinUp =
        RunningStandin->Start(deviceDir) &&
        CreateDisk(reinterpret_cast<const TvChar16*>(ToU16(MountVault).c_str()),
                   reinterpret_cast<const TvChar16*>(Password), 1 << 20, 0) == TV_CREATE_OK &&
        MountDisk(reinterpret_cast<const TvChar16*>(ToU16(MountVault).c_str()),
                  reinterpret_cast<const TvChar16*>(Password), 'T', 0) == TV_MOUNT_OK &&
        DismountDisk('T', 0) == TV_DISMOUNT_OK;
    // The do-nothing device answers every request with success at once.
    Device = std::make_unique<tv::test::ScriptedDevice>(
        tv::test::ScriptedDevice::BoolHandler(
            [](uint32_t, std::vector<uint8_t>&, uint32_t&) { return true; }),
        "NOTHING");
    Device->keepRequests(false);
    DoNothingDevice = CreateFileW(Wide(u"\\\\.\\NOTHING"), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
}

void RegisterMountRows() {
    benchmark::RegisterBenchmark("mount/ours", MountOurs);
    benchmark::RegisterBenchmark("mount/do_nothing_device", DeviceRoundTrip);
}

// The handle is closed before the device behind it goes away. Each step leaves its variable empty,
// so a second call does nothing.
void FinishMountRows() {
    if (DoNothingDevice != INVALID_HANDLE_VALUE) {
        CloseHandle(DoNothingDevice);
        DoNothingDevice = INVALID_HANDLE_VALUE;
    }
    Device.reset();
    RunningStandin.reset();
}

} // namespace tv::bench
