// tarnvault-standin: plays the vault disk driver on Linux, as a system
// service that every local user can share. It serves the platform layer's
// device protocol (platform/device_wire.h) on the Unix socket TARNDISK in
// the device folder, one connection per library handle, and serves each
// mounted vault's disk as a file in the drives folder through FUSE.
//
// Who may do what: the socket is 0660 root:tarnvault, so members of that
// group (and root) reach it. Each request acts as its caller (the socket's
// peer credentials): a vault is opened with the caller's own identity, its
// disk file belongs to the caller, and only the caller or root dismounts it
// or learns its path.
//
// Prints "ready" on standard output, and tells systemd READY=1, once it
// listens. SIGTERM, SIGINT and SIGHUP flush and dismount every vault, each on
// its own, detach lazily those that do not dismount in time (--stop-wait),
// remove the socket and end it with 0.
//
// Its life, read top to bottom in main below: the start (options, memory,
// folders, socket, signals, what a killed stand-in left), the connections
// accepted and served until a stop signal, the stop of every vault, the
// detach of those that outlast the wait, and the socket's and the table's
// end. Each step is a call into the file of its concern: standin_options,
// standin_socket, standin_accept, standin_stop; vault_serving and
// served_disk serve each vault.
#include "connections.h"
#include "disk_cipher.h"
#include "locked_buffer.h"
#include "mount_table.h"
#include "stale_mounts.h"
#include "standin_accept.h"
#include "standin_options.h"
#include "standin_socket.h"
#include "standin_stop.h"
#include "vault_serving.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace tv::standin::program {
namespace {

// Everything the connections share; the table is large, so it is static.
State TableState;
Service Serving;

// Keys and passwords stay out of core files and out of other processes'
// reach (ptrace, /proc/PID/mem), whatever limits the stand-in inherited.
void GuardMemory() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    // Connections are bounded by the stand-in itself, not by the soft limit.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    KeepOutOfDumps(&TableState, sizeof(TableState)); // it holds requests' paths
}

// What a stand-in that was killed left mounted goes now.
void ClearStaleDrives(const std::string& drives) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        linuxmount::ClearStaleDrive(drives + "/" + letter);
    }
}

// The start: the options read, memory guarded, the table and its hooks set,
// the folders and the socket made, stop signals caught, stale drives
// cleared. -1 once it listens on listener; else the exit code.
int Start(int argc, char** argv, Options& options, int& listener) {
    const int parsed = ParseArguments(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    GuardMemory();
    // Before any thread or key: every schedule is then built in this form.
    SelectServingAesForm();
    TableState.TestControls = TestBuild ? 1 : 0;
    TableState.RecordRequests = options.RecordRequests ? 1 : 0;
    TableState.LettersPerUser = options.LettersPerUser;
    Serving.Table = &TableState;
    Serving.Hooks = LinuxVaultHooks(options.Drives, &Serving.Lock);

    if (!MakeDeviceFolder(options.Dir) || !PublishDrivesFolder(options)) {
        return 1;
    }
    listener = Listen(options.Dir, SocketGroup(options.Group));
    if (listener < 0 || !CatchStopSignals()) {
        return 1;
    }
    if (!options.Drives.empty()) {
        ClearStaleDrives(options.Drives);
    }
    return -1;
}

} // namespace
} // namespace tv::standin::program

int main(int argc, char** argv) {
    using namespace tv::standin::program;
    Options options;
    int listener = -1;
    const int started = Start(argc, argv, options, listener);
    if (started >= 0) {
        return started;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    sd_notify(0, "READY=1");

    // Accept and serve the connections until a stop signal.
    const int served = ServeUntilStopped(listener, &Serving);

    // The stop, and the detach of what outlasts its wait. The socket goes
    // last, once nothing more can be served.
    sd_notify(0, "STOPPING=1");
    const bool anyDetached =
        !StopEveryVault(listener, options.StopSeconds, &Serving) && DetachStalledVaults(&Serving);
    close(listener);
    RemoveSocket();
    WipeTable(&Serving, anyDetached);
    // Connection threads may still be serving; leave without waiting for them.
    std::_Exit(served);
}
