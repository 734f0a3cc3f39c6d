/*
 * Dismounts the vaults in rounds until the table is empty or time runs out, then deals with what
 * is left. A slot's Busy, changed under the service's Lock, is the claim that gives a letter to
 * one thread; StopOne does the slow work without the lock and reports back in the slot. The order
 * is StopEveryVault, DetachStalledVaults, then WipeTable with the latter's answer.
 */
#include "standin_stop.h"

#include "mount_table.h"
#include "standin_accept.h"
#include "vault_serving.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace tv::standin::program {
namespace {

// The service the stop's threads report to; set before the first starts.
Service* StopService = nullptr;

void* StopOne(void* argument) {
    const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(argument));
    const bool stopped = StopDisk(index);
    std::lock_guard<std::mutex> lock(StopService->Lock);
    MountSlot& slot = StopService->Table->Slots[index];
    // Clearing the slot drops InUse and Busy together, which frees the letter; after a failure
    // only Busy goes, so the next round tries again.
    if (stopped) {
        std::memset(&slot, 0, sizeof(slot));
    } else {
        slot.Busy = 0;
    }
    return nullptr;
}

} // namespace

bool StopEveryVault(int listener, int stopSeconds, Service* serving) {
    StopService = serving;
    State& table = *serving->Table;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stopSeconds);
    for (;;) {
        bool anyLeft = false;
        {
            std::lock_guard<std::mutex> lock(serving->Lock);
            table.Stopping = 1;
            for (uint32_t index = 0; index < DriveCount; ++index) {
                MountSlot& slot = table.Slots[index];
                if (slot.InUse != 0 && slot.Busy == 0) {
                    slot.Busy = 1; // this letter is the stop's now
                    pthread_attr_t attributes;
                    pthread_attr_init(&attributes);
                    // Nobody joins these threads: one still inside StopDisk at the deadline runs
                    // on by itself.
                    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
                    pthread_t thread;
                    if (pthread_create(&thread, &attributes, StopOne,
                                       reinterpret_cast<void*>(uintptr_t(index))) != 0) {
                        slot.Busy = 0; // no thread now: tried again on the next round
                    }
                    pthread_attr_destroy(&attributes);
                }
                // Counts letters claimed just above and those busy with a mount not yet in use.
                anyLeft = anyLeft || slot.InUse != 0 || slot.Busy != 0;
            }
        }
        if (!anyLeft) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Waits with Lock released, or no StopOne could report.
        AcceptFor(listener, 50, serving);
    }
}

bool DetachStalledVaults(Service* serving) {
    std::lock_guard<std::mutex> lock(serving->Lock);
    bool anyDetached = false;
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const MountSlot& slot = serving->Table->Slots[index];
        // A vault that finished after the deadline has a cleared slot by now and is passed over.
        if (slot.InUse != 0 || slot.Busy != 0) {
            DetachStalledDisk(index);
            anyDetached = true;
        }
    }
    return anyDetached;
}

void WipeTable(Service* serving, bool anyDetached) {
    std::lock_guard<std::mutex> lock(serving->Lock);
    // A detached vault's StopOne may still come back to write its slot, so the table is then left
    // as it is.
    if (!anyDetached) {
        ResetState(serving->Table); // wipes the recorded request too
    }
}

} // namespace tv::standin::program
