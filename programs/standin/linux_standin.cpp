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
// remove the socket and end it with 0; unless the stop is systemd's restart,
// or a stand-in started on the same folder knocks: then every vault and the
// socket are handed over live (handover.h), and nothing is dismounted.
//
// Its life, read top to bottom in main below: the start (options, memory,
// folders, socket, signals, what a killed stand-in left), the connections
// accepted and served until a stop signal, the stop of every vault, the
// detach of those that outlast the wait, and the socket's and the table's
// end. Each step is a call into the file of its concern: standin_options,
// standin_socket, standin_accept, standin_stop; vault_serving and
// served_disk serve each vault, handover hands them to a successor.
#include "connections.h"
#include "disk_cipher.h"
#include "handover.h"
#include "locked_buffer.h"
#include "mount_table.h"
#include "stale_mounts.h"
#include "standin_accept.h"
#include "standin_options.h"
#include "standin_socket.h"
#include "standin_stop.h"
#include "stuck_work.h"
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

// What a stand-in that was killed left mounted goes now; letters handed
// over are served.
void ClearStaleDrives(const std::string& drives) {
    for (uint32_t index = 0; index < DriveCount; ++index) {
        if (TableState.Slots[index].InUse == 0) {
            linuxmount::ClearStaleDrive(drives + "/" + char('A' + index));
        }
    }
}

// The vaults of the stand-in before: kept by systemd over a restart, or
// handed over by one still running on the folder. listener is its socket
// then; -1 when there was none. False when one runs and keeps its vaults.
bool TakeVaultsOver(const Options& options, int& listener) {
    if (options.Drives.empty()) {
        return true;
    }
    // A restart's store that cannot be taken is said; the start goes on
    // afresh.
    if (TakeFromStore(options.Drives, &Serving, &listener) == Takeover::Taken) {
        KeepSocket(options.Dir);
        return true;
    }
    switch (TakeOver(options.Dir, options.Drives, &Serving, options.StopSeconds, &listener)) {
    case Takeover::Taken:
        KeepSocket(options.Dir);
        return true;
    case Takeover::Failed:
        return false;
    default:
        return true;
    }
}

// The start: the options read, memory guarded, the table and its hooks set,
// the folders and the socket made, stop signals caught, stale drives
// cleared; the vaults of a stand-in before taken over, and a successor
// listened for on successors. -1 once it listens on listener; else the exit
// code.
int Start(int argc, char** argv, Options& options, int& listener, int& successors) {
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

    // The reaper of the children that close callers' files runs before any
    // is needed (a taken-over disk may need one).
    if (!MakeDeviceFolder(options.Dir) || !PublishDrivesFolder(options) || !CatchStopSignals() ||
        !tv::standin::StartStuckWork() || !TakeVaultsOver(options, listener)) {
        return 1;
    }
    if (listener < 0) {
        listener = Listen(options.Dir, SocketGroup(options.Group));
    }
    if (listener < 0) {
        return 1;
    }
    if (!options.Drives.empty()) {
        ClearStaleDrives(options.Drives);
        successors = ListenForSuccessor(options.Dir);
    }
    return -1;
}

} // namespace
} // namespace tv::standin::program

int main(int argc, char** argv) {
    using namespace tv::standin::program;
    Options options;
    int listener = -1;
    int successors = -1;
    const int started = Start(argc, argv, options, listener, successors);
    if (started >= 0) {
        return started;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    sd_notify(0, "READY=1");

    // Accept and serve the connections until a stop signal, or until a
    // successor takes every vault over.
    const int served = ServeUntilStopped(listener, successors, options.StopSeconds, &Serving);
    // A successor serves the socket and every disk now, or systemd keeps
    // them for the restart's next start: keys are wiped; leave without a
    // word to systemd, dismounting and removing nothing.
    if (served == HandedOver ||
        (served == 0 && !options.Drives.empty() &&
         tv::standin::StashForRestart(listener, &Serving, options.StopSeconds))) {
        tv::standin::LeaveDescriptorsToChildren(); // this process's copies close in a child
        std::_Exit(0);
    }

    // The stop, and the detach of what outlasts its wait. The socket goes
    // last, once nothing more can be served.
    sd_notify(0, "STOPPING=1");
    const bool anyDetached =
        !StopEveryVault(listener, options.StopSeconds, &Serving) && DetachStalledVaults(&Serving);
    close(listener);
    RemoveSocket();
    tv::standin::RemoveHandoverSocket();
    WipeTable(&Serving, anyDetached);
    // No close of a file whose file system stalls may hold the exit: such
    // files are left to a child.
    tv::standin::LeaveDescriptorsToChildren();
    // Connection threads may still be serving; leave without waiting for them.
    std::_Exit(served);
}
