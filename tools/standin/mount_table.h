// The stand-in driver's mount table and request handling, shared by the
// Linux process and the Windows kernel-mode driver. Plain code over fixed-size
// records: no allocation, no exceptions, no system calls, no locks (each
// stand-in serialises its calls). Each stand-in plugs in its own look at a
// vault file through VaultCheckFunction.
#pragma once

#include "standin_control.h"

#include <stddef.h>
#include <stdint.h>

namespace standin {

constexpr uint32_t DriveCount = 26;
constexpr uint32_t MaxPathBytes = 65534; // the Path field of a mount request
constexpr uint32_t MaxPasswordBytes = 512;

// The driver's five records, laid out byte for byte as the library sends
// them (kept here without the platform's types so kernel code can use them).
#pragma pack(push, 1)
struct MountRecord {
    int32_t Status;
    uint8_t Reserved0[4];
    uint8_t DriveIndex;
    uint8_t Reserved1[3];
    uint32_t Options;
    uint16_t PathLength;
    uint16_t PasswordLength;
    uint8_t Path[MaxPathBytes];
    uint8_t Password[MaxPasswordBytes];
    uint8_t Marker;
    uint8_t Reserved2;
    uint32_t HeaderSize;
    uint8_t Reserved3[4];
};
struct DismountRecord {
    uint32_t Status;
    uint8_t DriveIndex;
    uint8_t Reserved0[3];
    uint32_t Options;
    uint8_t Reserved1[8];
};
struct DriveVaultRecord {
    uint8_t DriveIndex;
    uint8_t IsVault;
    uint8_t Reserved[10];
};
struct FileStatusRecord {
    uint8_t DriveIndex;
    uint8_t IsMounted;
    uint16_t PathLength;
    uint8_t Path[65548];
};
struct FromDriveLetterRecord {
    uint8_t DriveIndex;
    uint8_t Reserved[3];
    uint32_t PathLength;
    uint8_t Path[65544];
};
#pragma pack(pop)
static_assert(sizeof(MountRecord) == 66076 && offsetof(MountRecord, Path) == 20 &&
                  offsetof(MountRecord, Password) == 65554 &&
                  offsetof(MountRecord, HeaderSize) == 66068,
              "MountRecord layout");
static_assert(sizeof(DismountRecord) == 20 && offsetof(DismountRecord, DriveIndex) == 4,
              "DismountRecord layout");
static_assert(sizeof(DriveVaultRecord) == 12, "DriveVaultRecord layout");
static_assert(sizeof(FileStatusRecord) == 65552 && offsetof(FileStatusRecord, Path) == 4,
              "FileStatusRecord layout");
static_assert(sizeof(FromDriveLetterRecord) == 65552 && offsetof(FromDriveLetterRecord, Path) == 8,
              "FromDriveLetterRecord layout");

constexpr uint32_t LibraryCode(uint32_t function) {
    return StandinControlCode(function);
}

// What a stand-in found when it looked at a vault file with a password.
enum class VaultCheck : uint8_t {
    Opens,         // a vault, and the password opens its key block
    NotVault,      // cannot be opened or read, or is no vault
    WrongPassword, // a vault the password does not open
    Failed,        // the check could not be made (no resources)
};
// path: the request's Path bytes (UTF-16LE, pathLength bytes, no terminator);
// password: the request's Password bytes (passwordLength bytes, no terminator).
using VaultCheckFunction = VaultCheck (*)(void* context, const uint8_t* path, uint32_t pathLength,
                                          const uint8_t* password, uint32_t passwordLength);

// Bit 0 of a mount request's Options: serve the disk read-only.
constexpr uint32_t MountReadOnly = 1;

// Called once the check has opened the vault and the letter is free: the
// stand-in starts serving the disk (options: the request's Options word).
// False refuses the mount; the table stays.
using VaultAttachFunction = bool (*)(void* context, uint32_t driveIndex, const uint8_t* path,
                                     uint32_t pathLength, uint32_t options);
// Called before a letter is freed, by a dismount (force: bit 0 of its
// options) and by a reset (force set). 0 frees the letter; any other value
// is the Status of a refused dismount, and the letter stays mounted.
using VaultReleaseFunction = int32_t (*)(void* context, uint32_t driveIndex, bool force);

// How a stand-in looks at vault files and serves their disks. Attach and
// Release may be null: a stand-in that serves no disk only keeps the table.
struct VaultHooks {
    VaultCheckFunction Check;
    VaultAttachFunction Attach;
    VaultReleaseFunction Release;
    void* Context;
};

struct MountSlot {
    uint8_t InUse;
    uint8_t Reserved;
    uint16_t PathLength;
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
    uint8_t LastBytes[sizeof(MountRecord)];
    // Nonzero: each library request is copied into Last and LastBytes for
    // IOCTL_STANDIN_LAST_REQUEST. A mount's copy holds its password, so only
    // a stand-in run for tests sets it; a reset keeps it.
    uint8_t RecordRequests;
};

struct Outcome {
    bool Success;        // false: the request fails (DeviceIoControl returns FALSE)
    uint32_t ReplyBytes; // bytes of the buffer that make up the reply
};

void NoteHandleOpened(State* state);
void NoteHandleClosed(State* state);
// Disarms faults, zeroes counters (OpenHandles excepted), empties the table
// and wipes the recorded request (RecordRequests stays).
void ResetState(State* state);

// One control request. buffer holds inputLength request bytes and has room
// for max(inputLength, outputLength) bytes; the reply is written in place
// and may be outputLength bytes long at most.
Outcome HandleControl(State* state, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                      uint32_t outputLength, const VaultHooks& hooks);
// The same for a stand-in that serves no disk.
inline Outcome HandleControl(State* state, uint32_t code, uint8_t* buffer, uint32_t inputLength,
                             uint32_t outputLength, VaultCheckFunction check, void* checkContext) {
    return HandleControl(state, code, buffer, inputLength, outputLength,
                         VaultHooks{check, nullptr, nullptr, checkContext});
}

} // namespace standin
