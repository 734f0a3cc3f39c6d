// The hand-over through systemd's descriptor store (handover.h): at a
// restart's stop every vault goes into the store, and the next start takes
// it from there.
#include "handover.h"

#include "handover_give.h"
#include "handover_records.h"
#include "handover_take.h"
#include "restart_job.h"

#include "base/scope_exit.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace tv::standin {

using namespace handover;

namespace {

// The names of the descriptors in systemd's store, in Pack's order.
std::vector<std::string> StoreNames(const std::vector<uint32_t>& letters) {
    std::vector<std::string> names = {"tarnvault-socket", "tarnvault-records"};
    for (uint32_t index : letters) {
        names.push_back(std::string("tarnvault-device-") + char('A' + index));
        names.push_back(std::string("tarnvault-vault-") + char('A' + index));
    }
    return names;
}

void RemoveFromStore(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        sd_notify(0, ("FDSTOREREMOVE=1\nFDNAME=" + name).c_str());
    }
}

} // namespace

bool StashForRestart(int deviceListener, Service* serving, int waitSeconds) {
    if (!RestartComing(FixedDescriptors + DescriptorsPerVault * DriveCount)) {
        return false;
    }
    Packed packed;
    if (!Pack(deviceListener, serving, waitSeconds, &packed)) {
        return Say("the restart dismounts every vault");
    }
    const std::vector<std::string> names = StoreNames(packed.Letters);
    bool stored = true;
    for (size_t i = 0; i < packed.Fds.size() && stored; ++i) {
        const std::string state = "FDSTORE=1\nFDNAME=" + names[i];
        stored = sd_pid_notify_with_fds(0, 0, state.c_str(), &packed.Fds[i], 1) > 0;
    }
    // systemd has every descriptor before this process ends.
    stored = stored && sd_notify_barrier(0, 5 * 1000000ull) >= 0;
    if (!stored) {
        RemoveFromStore(names);
        Unpack(serving, packed);
        return Say("systemd did not keep the vaults for the restart: every vault is dismounted");
    }
    LetGoOfAll(packed);
    return true;
}

Takeover TakeFromStore(const std::string& drivesFolder, Service* serving, int* deviceListener) {
    char** listed = nullptr;
    const int count = sd_listen_fds_with_names(0, &listed);
    if (count <= 0) {
        return Takeover::NoPredecessor;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(listed[i]);
        free(listed[i]);
    }
    free(listed);
    // Pack's order: the socket, the records, then each letter's pair.
    std::vector<int> fds(FixedDescriptors, -1);
    std::vector<uint32_t> letters;
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const std::string letter(1, char('A' + index));
        for (int i = 0; i < count; ++i) {
            if (names[size_t(i)] == "tarnvault-device-" + letter) {
                letters.push_back(index);
            }
        }
    }
    fds.resize(FixedDescriptors + DescriptorsPerVault * letters.size(), -1);
    const std::vector<std::string> wanted = StoreNames(letters);
    std::vector<bool> used(size_t(count), false);
    for (size_t slot = 0; slot < wanted.size(); ++slot) {
        for (int i = 0; i < count; ++i) {
            if (!used[size_t(i)] && names[size_t(i)] == wanted[slot]) {
                fds[slot] = SD_LISTEN_FDS_START + i;
                used[size_t(i)] = true;
                break;
            }
        }
    }
    // What systemd keeps stays there no longer: a later stop must let the
    // devices go, and a later restart stores them anew.
    RemoveFromStore(wanted);
    for (int i = 0; i < count; ++i) {
        if (!used[size_t(i)]) {
            close(SD_LISTEN_FDS_START + i);
        }
    }
    std::vector<bool> kept(fds.size(), false);
    ScopeExit closeRest([&] {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!kept[i] && fds[i] >= 0) {
                close(fds[i]);
            }
        }
    });
    for (int fd : fds) {
        if (fd >= 0) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    std::vector<Taken> taken;
    std::string why;
    if (!Adopt(fds, drivesFolder, serving, &kept, &taken, &why)) {
        std::fprintf(stderr,
                     "tarnvault-standin: cannot take the vaults kept over the restart: %s; "
                     "their folders are lost\n",
                     why.c_str());
        return Takeover::Failed;
    }
    ServeTaken(taken);
    HoldTaken(taken); // the predecessor has ended: systemd starts this one after it
    *deviceListener = fds[0];
    kept[0] = true;
    return Takeover::Taken;
}

} // namespace tv::standin
