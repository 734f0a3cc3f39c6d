#include "mount_table.h"

#include "mount_table_controls.h"

#include "base/wipe.h"

namespace tv::standin {
namespace {

void ClearSlot(MountSlot* slot) {
    __builtin_memset(slot, 0, sizeof(*slot));
}

// The library function number of a control code, or 0 when it is none of the five.
uint32_t LibraryFunction(uint32_t code) {
    for (uint32_t function = StandinFunctionMount; function <= StandinFunctionFromDriveLetter;
         ++function) {
        if (code == DriverControlCode(function)) {
            return function;
        }
    }
    return 0;
}

constexpr uint32_t RecordSizes[StandinFunctionCount] = {
    0,
    sizeof(MountRequest),
    sizeof(DismountRequest),
    sizeof(DriveVaultQuery),
    sizeof(VaultFileStatusQuery),
    sizeof(VaultFromDriveLetterQuery),
};

// The letter on which exactly these path bytes are mounted, or DriveCount.
uint32_t FindPath(const State* state, const uint8_t* path, uint32_t pathLength) {
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const MountSlot& slot = state->Slots[index];
        if (slot.InUse != 0 && slot.PathLength == pathLength &&
            __builtin_memcmp(slot.Path, path, pathLength) == 0) {
            return index;
        }
    }
    return DriveCount;
}

// The letter that holds, or is being mounted with, this file, or DriveCount.
uint32_t FindIdentity(const State* state, const VaultIdentity& identity) {
    for (uint32_t index = 0; index < DriveCount; ++index) {
        const MountSlot& slot = state->Slots[index];
        if ((slot.InUse != 0 || slot.Busy != 0) && IsKnown(slot.Identity) &&
            slot.Identity.Device == identity.Device && slot.Identity.Inode == identity.Inode) {
            return index;
        }
    }
    return DriveCount;
}

// The letter that holds, or is being mounted with, a vault of this vault id
// and salt (a copy of it, or the same file through another file system), or
// DriveCount.
uint32_t FindTwin(const State* state, const VaultTwin& twin, uint32_t except) {
    bool known = false;
    for (uint8_t byte : twin.Bytes) {
        known = known || byte != 0;
    }
    for (uint32_t index = 0; known && index < DriveCount; ++index) {
        const MountSlot& slot = state->Slots[index];
        if (index != except && (slot.InUse != 0 || slot.Busy != 0) &&
            __builtin_memcmp(slot.Twin.Bytes, twin.Bytes, VaultTwinBytes) == 0) {
            return index;
        }
    }
    return DriveCount;
}

// Letters the user holds or is mounting now.
uint32_t LettersOf(const State* state, uint32_t uid) {
    uint32_t count = 0;
    for (const MountSlot& slot : state->Slots) {
        count += (slot.InUse != 0 || slot.Busy != 0) && slot.OwnerUid == uid ? 1 : 0;
    }
    return count;
}

// Lets go of the stand-in's lock for the scope of a slow hook.
class OutsideLock {
  public:
    explicit OutsideLock(const VaultHooks& hooks) : hooks_(hooks) {
        if (hooks_.HoldLock != nullptr) {
            hooks_.HoldLock(hooks_.Context, false);
        }
    }
    ~OutsideLock() {
        if (hooks_.HoldLock != nullptr) {
            hooks_.HoldLock(hooks_.Context, true);
        }
    }
    OutsideLock(const OutsideLock&) = delete;
    OutsideLock& operator=(const OutsideLock&) = delete;

  private:
    const VaultHooks& hooks_;
};

// What a check opened, for one request: whatever happens to the request, the
// file goes back unless an attach took it, and the unlocked header is wiped.
class OpenedScope {
  public:
    explicit OpenedScope(const VaultHooks& hooks) : hooks_(hooks) {
        __builtin_memset(&Vault, 0, sizeof(Vault));
        Vault.File = -1;
    }
    ~OpenedScope() {
        if (Vault.File >= 0 && hooks_.Discard != nullptr) {
            hooks_.Discard(hooks_.Context, &Vault);
        }
        WipeObject(Vault);
    }
    OpenedScope(const OpenedScope&) = delete;
    OpenedScope& operator=(const OpenedScope&) = delete;

    OpenedVault Vault;

  private:
    const VaultHooks& hooks_;
};

int32_t Mount(State* state, const Caller& caller, MountRequest* request, const VaultHooks& hooks) {
    state->SameVaultLetter = DriveCount;
    if (request->DriveIndex >= DriveCount) {
        return StandinBadLetter;
    }
    const uint32_t pathLength = request->PathLength;
    if (pathLength == 0 || pathLength > MaxPathBytes || pathLength % 2 != 0 ||
        request->PasswordLength > MaxPasswordBytes) {
        return StandinBadRequest;
    }
    MountSlot* slot = &state->Slots[request->DriveIndex];
    if (slot->InUse != 0 || slot->Busy != 0) {
        return StandinLetterTaken;
    }
    // Without identities the path names the vault; with them, a path is only
    // its caller's name for a file and is never compared with another's.
    if (hooks.Identify == nullptr &&
        FindPath(state, TextBytes(request->Path), pathLength) != DriveCount) {
        return StandinAlreadyMounted;
    }
    if (state->LettersPerUser != 0 && !IsPrivileged(caller) &&
        LettersOf(state, caller.Uid) >= state->LettersPerUser) {
        return StandinLetterLimit;
    }
    OpenedScope opened(hooks);
    slot->Busy = 1; // the letter is taken while the lock is let go
    slot->OwnerUid = caller.Uid;
    VaultCheck found;
    {
        OutsideLock outside(hooks);
        found = hooks.Check(hooks.Context, caller, *request, &opened.Vault);
    }
    slot->Busy = 0;
    // The check has used the password: nothing further needs it.
    __builtin_memset(request->Password, 0, sizeof(request->Password));
    request->PasswordLength = 0;
    switch (found) {
    case VaultCheck::Opens:
        break;
    case VaultCheck::NotVault:
        return StandinNotVault;
    case VaultCheck::WrongPassword:
        return StandinWrongPassword;
    case VaultCheck::TimedOut:
        return StandinCheckTimedOut;
    default:
        return StandinCheckFailed;
    }
    const uint32_t sameFile =
        IsKnown(opened.Vault.Identity) ? FindIdentity(state, opened.Vault.Identity) : DriveCount;
    if (sameFile != DriveCount) {
        state->SameVaultLetter = uint8_t(sameFile);
        return StandinAlreadyMounted; // the same file under another name
    }
    const uint32_t twin = FindTwin(state, opened.Vault.Twin, DriveCount);
    if (twin != DriveCount) {
        state->SameVaultLetter = uint8_t(twin);
        return StandinAlreadyMounted; // the same vault through another file or file system
    }
    if (state->Stopping != 0) {
        return StandinNotServed;
    }
    if (hooks.Attach != nullptr) {
        slot->Busy = 1;
        slot->Identity = opened.Vault.Identity; // seen by mounts that run meanwhile
        slot->Twin = opened.Vault.Twin;
        int32_t attached;
        {
            OutsideLock outside(hooks);
            attached = hooks.Attach(hooks.Context, caller, *request, &opened.Vault);
        }
        if (attached != StandinOk) {
            ClearSlot(slot);
            return attached;
        }
    }
    slot->InUse = 1;
    slot->Busy = 0;
    slot->OwnerUid = caller.Uid;
    slot->Identity = opened.Vault.Identity;
    slot->Twin = opened.Vault.Twin;
    slot->PathLength = uint16_t(pathLength);
    __builtin_memcpy(slot->Path, request->Path, pathLength);
    ++state->Counters.SuccessfulMounts;
    return StandinOk;
}

uint32_t Dismount(State* state, const Caller& caller, const DismountRequest* request,
                  const VaultHooks& hooks) {
    if (request->DriveIndex >= DriveCount || state->Slots[request->DriveIndex].InUse == 0) {
        return uint32_t(StandinNotMounted);
    }
    MountSlot* slot = &state->Slots[request->DriveIndex];
    if (!IsPrivileged(caller) && caller.Uid != slot->OwnerUid) {
        return uint32_t(StandinNotOwner);
    }
    if (slot->Busy != 0) {
        return uint32_t(StandinDiskInUse); // another dismount of it is under way
    }
    if (hooks.Release != nullptr) {
        slot->Busy = 1;
        int32_t refused;
        {
            OutsideLock outside(hooks);
            refused =
                hooks.Release(hooks.Context, request->DriveIndex, (request->Options & 1) != 0);
        }
        slot->Busy = 0;
        if (refused != 0) {
            return uint32_t(refused);
        }
    }
    ClearSlot(slot);
    ++state->Counters.SuccessfulDismounts;
    return StandinOk;
}

bool IsLetterMounted(const State* state, uint8_t driveIndex) {
    return driveIndex < DriveCount && state->Slots[driveIndex].InUse != 0;
}

// By identity where the stand-in can learn it: every name of a mounted file
// answers mounted. The path is resolved as the caller, outside the lock.
void AnswerFileStatus(State* state, const Caller& caller, VaultFileStatusQuery* query,
                      const VaultHooks& hooks) {
    const uint32_t pathLength = query->PathLength;
    uint32_t index = DriveCount;
    if (pathLength <= MaxPathBytes && hooks.Identify != nullptr) {
        VaultIdentity identity{};
        bool known;
        {
            OutsideLock outside(hooks);
            known = hooks.Identify(hooks.Context, caller, TextBytes(query->Path), pathLength,
                                   &identity);
        }
        if (known) {
            index = FindIdentity(state, identity);
            if (index < DriveCount && state->Slots[index].InUse == 0) {
                index = DriveCount; // still being mounted
            }
        }
    } else if (pathLength <= MaxPathBytes) {
        index = FindPath(state, TextBytes(query->Path), pathLength);
    }
    query->IsMounted = index < DriveCount ? 1 : 0;
    query->DriveIndex = index < DriveCount ? uint8_t(index) : 0;
}

// Every caller learns that a letter holds a vault; only its owner and root
// learn which file (PathLength 0 for anyone else).
void AnswerFromDriveLetter(const State* state, const Caller& caller,
                           VaultFromDriveLetterQuery* query) {
    __builtin_memset(query->Path, 0, sizeof(query->Path));
    query->PathLength = 0;
    if (IsLetterMounted(state, query->DriveIndex)) {
        const MountSlot& slot = state->Slots[query->DriveIndex];
        if (IsPrivileged(caller) || caller.Uid == slot.OwnerUid) {
            query->PathLength = slot.PathLength;
            __builtin_memcpy(query->Path, slot.Path, slot.PathLength);
        }
    }
}

Outcome LibraryRequest(State* state, const Caller& caller, uint32_t function, uint8_t* buffer,
                       uint32_t inputLength, uint32_t outputLength, const VaultHooks& hooks) {
    ++state->Counters.Requests[function];
    if (controls::BeforeLibraryRequest(state, function, buffer, inputLength)) {
        return {false, 0}; // a test's fault
    }
    const uint32_t size = RecordSizes[function];
    if (inputLength < size || outputLength < size) {
        return {false, 0};
    }

    switch (function) {
    case StandinFunctionMount: {
        auto* request = reinterpret_cast<MountRequest*>(buffer);
        request->Status = Mount(state, caller, request, hooks);
        break;
    }
    case StandinFunctionDismount: {
        auto* request = reinterpret_cast<DismountRequest*>(buffer);
        request->Status = Dismount(state, caller, request, hooks);
        break;
    }
    case StandinFunctionIsDriveVault: {
        auto* query = reinterpret_cast<DriveVaultQuery*>(buffer);
        query->IsVault = IsLetterMounted(state, query->DriveIndex) ? 1 : 0;
        break;
    }
    case StandinFunctionFileStatus:
        AnswerFileStatus(state, caller, reinterpret_cast<VaultFileStatusQuery*>(buffer), hooks);
        break;
    default:
        AnswerFromDriveLetter(state, caller, reinterpret_cast<VaultFromDriveLetterQuery*>(buffer));
        break;
    }

    controls::AfterLibraryRequest(state, function, buffer, size);
    return {true, size};
}

} // namespace

void NoteHandleOpened(State* state) {
    ++state->Counters.OpenHandles;
}

void NoteHandleClosed(State* state) {
    if (state->Counters.OpenHandles > 0) {
        --state->Counters.OpenHandles;
    }
}

void ResetState(State* state) {
    const uint32_t openHandles = state->Counters.OpenHandles;
    const uint8_t recordRequests = state->RecordRequests;
    const uint8_t testControls = state->TestControls;
    const uint8_t stopping = state->Stopping;
    const uint32_t lettersPerUser = state->LettersPerUser;
    WipeObject(state->LastBytes);
    __builtin_memset(state, 0, sizeof(*state));
    state->LettersPerUser = lettersPerUser;
    state->Counters.OpenHandles = openHandles;
    state->RecordRequests = recordRequests;
    state->TestControls = testControls;
    state->Stopping = stopping;
}

bool AnyBusy(const State* state) {
    for (const MountSlot& slot : state->Slots) {
        if (slot.Busy != 0) {
            return true;
        }
    }
    return false;
}

Outcome HandleControl(State* state, const Caller& caller, uint32_t code, uint8_t* buffer,
                      uint32_t inputLength, uint32_t outputLength, const VaultHooks& hooks) {
    const uint32_t function = LibraryFunction(code);
    if (function != 0) {
        return LibraryRequest(state, caller, function, buffer, inputLength, outputLength, hooks);
    }
    if (!controls::Built || state->TestControls == 0 || !IsPrivileged(caller)) {
        ++state->Counters.Requests[0];
        return {false, 0};
    }
    return controls::StandinRequest(state, code, buffer, inputLength, outputLength, hooks);
}

} // namespace tv::standin
