/*
 * Pack brings every vault to a standstill in three steps: it claims the letters, pauses their
 * disks, then writes one record per letter into a memfd. A step that fails undoes the earlier
 * ones, so the caller has either a full pack or disks that are served again. A successful Pack
 * must be followed by either Unpack, which resumes the disks, or LetGoOfAll, which gives them up.
 * The letters stay claimed in between, so the mount table holds still while the outcome is open.
 */
#include "handover_give.h"

#include "handover_records.h"
#include "served_disk.h"
#include "vault_keys.h"
#include "vault_serving.h"

#include "base/scope_exit.h"
#include "base/wipe.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include <unistd.h>

namespace tv::standin::handover {
namespace {

// The letters to hand over, each marked busy for the hand-over: new mounts
// are refused meanwhile, and those under way (and dismounts) finish first.
// False when something under way does not finish in time; nothing is then
// marked.
bool ClaimLetters(Service* serving, Clock::time_point deadline, std::vector<uint32_t>* letters) {
    // Stopping goes up before the busy check, so the work under way can only drain. The lock is
    // dropped during each sleep to let that work take it, and the check comes before the deadline,
    // so even a wait of 0 seconds gets one try.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(serving->Lock);
            State* table = serving->Table;
            table->Stopping = 1;
            if (!AnyBusy(table)) {
                // Gathered by rising index, the order in which Adopt insists on finding the
                // records.
                for (uint32_t index = 0; index < DriveCount; ++index) {
                    if (table->Slots[index].InUse != 0) {
                        table->Slots[index].Busy = 1;
                        letters->push_back(index);
                    }
                }
                // Stopping stays set on success, until ReleaseLetters clears it.
                return true;
            }
            if (Clock::now() >= deadline) {
                table->Stopping = 0;
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ReleaseLetters(Service* serving, const std::vector<uint32_t>& letters) {
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (uint32_t index : letters) {
        serving->Table->Slots[index].Busy = 0;
    }
    serving->Table->Stopping = 0;
}

// The disks of the claimed letters stop taking requests, all at once, and
// are awaited together: those in hand are answered first. The paused ones
// come back in *paused; false when one did not pause in time (the paused
// ones are then served again).
bool PauseDisks(const std::vector<uint32_t>& letters, Clock::time_point deadline) {
    for (uint32_t index : letters) {
        StopTakingRequests(DiskOn(index));
    }
    bool all = true;
    for (uint32_t index : letters) {
        // AwaitPaused stands before && so that it runs for each disk even after one has failed;
        // the other way round, the remaining disks would be resumed below without having been
        // awaited.
        all = AwaitPaused(DiskOn(index), deadline) && all;
    }
    if (!all) {
        for (uint32_t index : letters) {
            ServeAgain(DiskOn(index));
        }
    }
    return all;
}

} // namespace

bool Pack(int deviceListener, Service* serving, int waitSeconds, Packed* packed) {
    // Both waits share this deadline: with waitSeconds at 10, a claim that takes 4 seconds leaves
    // 6 for the pause.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    if (!ClaimLetters(serving, deadline, &packed->Letters)) {
        return Say("no hand-over: a mount or dismount under way did not finish in time");
    }
    if (!PauseDisks(packed->Letters, deadline)) {
        ReleaseLetters(serving, packed->Letters);
        return Say("no hand-over: a disk's requests in hand did not finish in time (its vault's "
                   "file system stalls?)");
    }
    // Sized once, so the vector never reallocates and leaves a copy of a key behind.
    std::vector<HandedVault> vaults(packed->Letters.size());
    ScopeExit wipeRecords([&] { Wipe(vaults.data(), vaults.size() * sizeof(HandedVault)); });
    // The -1 keeps the memfd's place, so that record i's pair lands at 2 + 2i and 3 + 2i: the
    // third letter's at 6 and 7.
    packed->Fds = {deviceListener, -1};
    bool complete = deviceListener >= 0;
    for (size_t i = 0; i < packed->Letters.size(); ++i) {
        HandedVault& vault = vaults[i];
        std::memset(&vault, 0, sizeof(vault));
        vault.DriveIndex = packed->Letters[i];
        {
            std::lock_guard<std::mutex> lock(serving->Lock);
            vault.Slot = serving->Table->Slots[vault.DriveIndex];
        }
        // The claim belongs to this process and must not travel in the record.
        vault.Slot.Busy = 0;
        int device = -1;
        int file = -1;
        DescribePaused(DiskOn(vault.DriveIndex), &vault.Disk, &device, &file, vault.Key);
        packed->Fds.push_back(device);
        packed->Fds.push_back(file);
        complete = complete && device >= 0 && file >= 0;
    }
    const HandoverHead head{HandoverMagic,       HandoverVersion,         sizeof(HandoverHead),
                            sizeof(HandedVault), uint32_t(vaults.size()), 0};
    packed->Fds[1] = complete ? RecordsFile(head, vaults) : -1;
    if (packed->Fds[1] < 0) {
        for (uint32_t index : packed->Letters) {
            ServeAgain(DiskOn(index));
        }
        ReleaseLetters(serving, packed->Letters);
        return Say("no hand-over: no memory for its records");
    }
    return true;
}

void Unpack(Service* serving, const Packed& packed) {
    close(packed.Fds[1]);
    // The disks run again before their letters are released, so a dismount let in by the release
    // does not meet a paused disk.
    for (uint32_t index : packed.Letters) {
        ServeAgain(DiskOn(index));
    }
    ReleaseLetters(serving, packed.Letters);
}

void LetGoOfAll(const Packed& packed) {
    close(packed.Fds[1]);
    for (uint32_t index : packed.Letters) {
        LetGoHanded(DiskOn(index));
        PutDisk(index, nullptr);
        ForgetVaultKey(index);
    }
    std::fprintf(stderr, "tarnvault-standin: handed %zu vault%s over to the successor\n",
                 packed.Letters.size(), packed.Letters.size() == 1 ? "" : "s");
}

} // namespace tv::standin::handover
