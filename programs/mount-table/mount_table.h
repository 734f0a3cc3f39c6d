// The stand-in driver's mount table and request handling, shared by the
// Linux process and the Windows kernel-mode driver. Plain code over fixed-size
// records: no allocation, no exceptions, no system calls, no locks (each
// stand-in serialises its calls, and may let go of its lock while a hook does
// slow work: the table marks the letter busy meanwhile). Each stand-in plugs
// in its own look at a vault file and its serving through VaultHooks.
#pragma once

#include "driver_records.h"
#include "standin_control.h"

#include <stddef.h>
#include <stdint.h>

namespace tv::standin {

// Who sent a request. The Linux stand-in fills it from the connection's
// peer credentials; the kernel stand-in sends everything as KernelCaller.
struct Caller {
    uint32_t Uid;
    uint32_t Gid;
    int32_t Pid;
    // The descriptor of the vault file that came with this request (the
    // caller opened it), -1 none. Only the Linux stand-in receives one.
    int32_t File;
};
constexpr Caller KernelCaller{0, 0, 0, -1};
// Root may dismount any vault and see every path.
constexpr bool IsPrivileged(const Caller& caller) {
    return caller.Uid == 0;
}

// A vault file's identity, whatever path names it; both zero: unknown. A
// stand-in without an Identify hook (the kernel one) tells vaults apart by
// their path bytes; one with it never compares paths.
struct VaultIdentity {
    uint64_t Device;
    uint64_t Inode;
};
constexpr bool IsKnown(const VaultIdentity& identity) {
    return identity.Device != 0 || identity.Inode != 0;
}

// The vault's own identity, from its header: its vault id and its salt. Two
// files with the same pair are copies of one vault (or one file seen through
// two file systems); all zero: unknown.
constexpr uint32_t VaultTwinBytes = 80 + 64;
struct VaultTwin {
    uint8_t Bytes[VaultTwinBytes];
};

constexpr uint32_t UnlockedHeaderBytes = 205;

// The vault a check has opened for one mount request, handed from the check
// to the attach. The table owns it for the request and wipes it on every
// path; a file that no attach took goes back through Discard.
struct OpenedVault {
    VaultIdentity Identity;
    VaultTwin Twin;     // the header's vault id and salt; all zero: unknown
    int32_t File;       // the stand-in's open vault file, -1 none
    uint32_t FileOwner; // whose request opened File (its close is counted for them)
    uint8_t Header[UnlockedHeaderBytes]; // unlocked: VaultKey in clear
};

// What a stand-in found when it looked at a vault file with a password.
enum class VaultCheck : uint8_t {
    Opens,         // a vault, and the password opens its key block
    NotVault,      // cannot be opened or read, or is no vault
    WrongPassword, // a vault the password does not open
    Failed,        // the check could not be made (no resources)
    TimedOut,      // the vault file did not answer in time
};
// Looks at the vault of a mount request (Path, PathLength, Password,
// PasswordLength, Options) as the caller, and on Opens leaves what it opened
// in *opened (zeroed, File -1, on entry). TimedOut: the file did not answer
// within the check's bound; LetterLimit is never returned by a check.
using VaultCheckFunction = VaultCheck (*)(void* context, const Caller& caller,
                                          const MountRequest& request, OpenedVault* opened);

// Called once the check has opened the vault and the letter is free: the
// stand-in starts serving the disk, taking opened->File (it sets it to -1).
// StandinOk serves it; any other value refuses the mount with that Status
// (StandinNotServed: it cannot be served; StandinAlreadyMounted: a served
// disk has the same vault key), and the table stays.
using VaultAttachFunction = int32_t (*)(void* context, const Caller& caller,
                                        const MountRequest& request, OpenedVault* opened);
// Called before a letter is freed, by a dismount (force: bit 0 of its
// options) and by a reset (force set). 0 frees the letter; any other value
// is the Status of a refused dismount, and the letter stays mounted.
using VaultReleaseFunction = int32_t (*)(void* context, uint32_t driveIndex, bool force);
// Closes what a check opened when no attach took it.
using VaultDiscardFunction = void (*)(void* context, OpenedVault* opened);
// The identity of the file that the caller names with these path bytes
// (UTF-16LE, no terminator); false when the caller cannot reach it.
using VaultIdentifyFunction = bool (*)(void* context, const Caller& caller, const uint8_t* path,
                                       uint32_t pathLength, VaultIdentity* identity);
// Lets go of the stand-in's lock (held false) before a hook's slow work and
// takes it again (held true) after it.
using VaultLockFunction = void (*)(void* context, bool held);

// How a stand-in looks at vault files and serves their disks. Only Check is
// required: a stand-in that serves no disk only keeps the table, and one
// without Identify tells vaults apart by their path bytes.
struct VaultHooks {
    VaultCheckFunction Check;
    VaultAttachFunction Attach;
    VaultReleaseFunction Release;
    void* Context;
    VaultDiscardFunction Discard;
    VaultIdentifyFunction Identify;
    VaultLockFunction HoldLock;
};

struct MountSlot {
    uint8_t InUse;
    uint8_t Busy; // a mount or a dismount of the letter is under way, outside the lock
    uint16_t PathLength;
    uint32_t OwnerUid; // who mounted it: only they, or root, dismount it or see its path
    VaultIdentity Identity;
    VaultTwin Twin;             // vault id and salt of its header, when the check gave them
    uint8_t Path[MaxPathBytes]; // as the mount request sent it
};

struct Fault {
    uint8_t Armed;
    uint8_t Reserved[3];
    uint32_t Function; // 0 any
    int32_t Status;    // IOCTL_STANDIN_SET_STATUS
    uint32_t Offset;   // IOCTL_STANDIN_SET_REPLY_BYTE
    uint8_t Value;
    uint8_t Reserved2[3];
};

// Everything a stand-in keeps. Zero-filled is the initial state, so a
// static instance needs no constructor.
struct State {
    MountSlot Slots[DriveCount];
    StandinCounters Counters;
    Fault FailNext;
    Fault SetStatus;
    Fault SetReplyByte;
    StandinLastRequest Last;
    uint8_t LastBytes[sizeof(MountRequest)];
    // Nonzero: each library request is copied into Last and LastBytes for
    // IOCTL_STANDIN_LAST_REQUEST. A mount's copy holds its password, so only
    // a stand-in run for tests sets it; a reset keeps it.
    uint8_t RecordRequests;
    // Nonzero: root's IOCTL_STANDIN_* controls are obeyed. Only a test build
    // of a stand-in sets it; otherwise they are unknown codes. A reset keeps it.
    uint8_t TestControls;
    // Nonzero once the stand-in is stopping: mounts that finish their check
    // now are refused.
    uint8_t Stopping;
    // The letter that holds the same vault, after a mount refused with
    // StandinAlreadyMounted (for the stand-in's own message), else DriveCount.
    uint8_t SameVaultLetter;
    // The most letters one user other than root may hold (mounted or being
    // mounted); 0: no bound. A reset keeps it.
    uint32_t LettersPerUser;
};

// True while a mount or a dismount is under way outside the lock.
bool AnyBusy(const State* state);

struct Outcome {
    bool Success;        // false: the request fails (DeviceIoControl returns FALSE)
    uint32_t ReplyBytes; // bytes of the buffer that make up the reply
};

void NoteHandleOpened(State* state);
void NoteHandleClosed(State* state);
// Disarms faults, zeroes counters (OpenHandles excepted), empties the table
// and wipes the recorded request (RecordRequests stays).
void ResetState(State* state);

// One control request from caller. buffer holds inputLength request bytes
// and has room for max(inputLength, outputLength) bytes; the reply is
// written in place and may be outputLength bytes long at most.
Outcome HandleControl(State* state, const Caller& caller, uint32_t code, uint8_t* buffer,
                      uint32_t inputLength, uint32_t outputLength, const VaultHooks& hooks);
// The same for a stand-in that serves no disk and trusts every caller.
inline Outcome HandleControl(State* state, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                             uint32_t outputLength, VaultCheckFunction check, void* checkContext) {
    return HandleControl(
        state, KernelCaller, code, buffer, inputLength, outputLength,
        VaultHooks{check, nullptr, nullptr, checkContext, nullptr, nullptr, nullptr});
}

} // namespace tv::standin
