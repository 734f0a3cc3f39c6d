/*
 * Adopt turns the received descriptors and records into disks and enters them in the mount table,
 * all of them or none. ServeTaken then starts their service, HoldTaken marks the vault files, and
 * GiveBack undoes an Adopt that succeeded. HoldTaken has to wait until the predecessor has let go
 * of its own share marks.
 */
#include "handover_take.h"

#include "handover_records.h"
#include "vault_keys.h"
#include "vault_serving.h"

#include "base/scope_exit.h"
#include "base/wipe.h"

#include <cstdio>
#include <cstring>

namespace tv::standin::handover {

bool Adopt(const std::vector<int>& fds, const std::string& drivesFolder, Service* serving,
           std::vector<bool>* kept, std::vector<Taken>* taken, std::string* why) {
    HandoverHead head{};
    std::vector<HandedVault> vaults;
    // Captures the vector by reference, so it wipes the records that ReadRecords fills in later,
    // on every way out.
    ScopeExit wipeRecords([&] { Wipe(vaults.data(), vaults.size() * sizeof(HandedVault)); });
    if (!ReadRecords(fds, &head, &vaults)) {
        *why = "the hand-over is of another version or incomplete";
        return false;
    }
    bool whole = true;
    for (uint32_t i = 0; i < head.Count && whole; ++i) {
        const HandedVault& vault = vaults[i];
        // Record 2, the third, has its FUSE device at 2 + 2 * 2 = 6 and its vault file at 7.
        const size_t first = FixedDescriptors + DescriptorsPerVault * i;
        // Letters come in rising order, each once.
        if (vault.DriveIndex >= DriveCount || vault.Slot.InUse == 0 ||
            (!taken->empty() && taken->back().Index >= vault.DriveIndex) || fds[first] < 0 ||
            fds[first + 1] < 0) {
            *why = "a record names no letter, or one twice";
            whole = false;
            break;
        }
        const std::string filePath = drivesFolder + "/" + char('A' + vault.DriveIndex);
        // Both descriptors pass to this call even when it fails. They are marked kept before the
        // null check, so that the caller does not close them a second time.
        ServedDisk* disk =
            AdoptServedDisk(fds[first], fds[first + 1], filePath, vault.Disk, vault.Key, why);
        (*kept)[first] = true; // the disk's now, or closed by it
        (*kept)[first + 1] = true;
        if (disk == nullptr) {
            whole = false;
            break;
        }
        // Its key is known, so no second view of it mounts beside it.
        uint32_t same = DriveCount;
        ClaimVaultKey(vault.DriveIndex, vault.Key, &same);
        // VaultFd is only noted here for HoldTaken; the disk owns it.
        taken->push_back({vault.DriveIndex, disk, fds[first + 1], vault.Disk.ReadOnly != 0});
    }
    if (!whole) {
        // The table has not been touched yet, so only the disks and their keys need undoing. The
        // disk that failed never entered the list.
        for (const Taken& one : *taken) {
            LetGoHanded(one.Disk);
            ForgetVaultKey(one.Index);
        }
        taken->clear();
        return false;
    }
    // Reached only when every record was adopted. Each pass added one entry, so entry i of taken
    // and record i of vaults describe the same letter.
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (size_t i = 0; i < taken->size(); ++i) {
        MountSlot& slot = serving->Table->Slots[(*taken)[i].Index];
        slot = vaults[i].Slot;
        slot.Busy = 0;
        PutDisk((*taken)[i].Index, (*taken)[i].Disk);
    }
    return true;
}

void GiveBack(Service* serving, std::vector<Taken>* taken) {
    // Held over the whole loop, so nobody who takes the lock sees a letter whose disk is gone
    // while its slot is still in use.
    std::lock_guard<std::mutex> lock(serving->Lock);
    for (const Taken& one : *taken) {
        LetGoHanded(one.Disk);
        PutDisk(one.Index, nullptr);
        ForgetVaultKey(one.Index);
        // An all-zero slot has InUse at 0, which makes the letter free again.
        std::memset(&serving->Table->Slots[one.Index], 0, sizeof(MountSlot));
    }
    taken->clear();
}

void ServeTaken(const std::vector<Taken>& taken) {
    for (const Taken& one : taken) {
        // One disk without a thread does not stop the rest from being served; it stays adopted and
        // keeps its letter.
        if (!ServeAgain(one.Disk)) {
            std::fprintf(stderr,
                         "tarnvault-standin: %c: no thread can be had to serve the disk handed "
                         "over; its requests wait\n",
                         char('A' + one.Index));
        }
    }
}

void HoldTaken(const std::vector<Taken>& taken) {
    for (const Taken& one : taken) {
        HoldVaultFile(one.Index, one.VaultFd, one.ReadOnly);
    }
    std::fprintf(stderr, "tarnvault-standin: took %zu vault%s over from the stand-in before\n",
                 taken.size(), taken.size() == 1 ? "" : "s");
}

} // namespace tv::standin::handover
