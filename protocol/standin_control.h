// The stand-in driver's own control codes, which the library never sends.
// Tests use them to script faults into the next requests and to read what
// the stand-in has seen. Every record is little-endian and travels in one
// buffer both ways, like the driver's own requests.
//
// Function numbers of the library's requests: 1 mount, 2 dismount,
// 3 is-drive-vault, 4 file status, 5 vault from drive letter. A fault names
// the function it waits for, or 0 for "the next library request, whatever it
// is". Each fault fires once and disarms itself; arming it again replaces it.
//
//   IOCTL_STANDIN_FAIL_NEXT       in: StandinFaultRecord
//       The next matching request fails: DeviceIoControl returns FALSE (on
//       Linux the reply's result is 0) and the mount table is not touched.
//   IOCTL_STANDIN_SET_STATUS      in: StandinStatusRecord (Function 0, 1 or 2)
//       The next matching mount or dismount is carried out as usual and then
//       its reply's Status (offset 0) is replaced by Status.
//   IOCTL_STANDIN_SET_REPLY_BYTE  in: StandinReplyByteRecord
//       The next matching request is carried out as usual and then the byte
//       at Offset of its reply is set to Value (ignored past the buffer).
//   IOCTL_STANDIN_READ_COUNTERS   out: StandinCounters (buffer at least its size)
//   IOCTL_STANDIN_RESET           no record
//       Disarms every fault, zeroes every counter but OpenHandles (which
//       counts handles that are open right now) and empties the mount table.
//   IOCTL_STANDIN_LAST_REQUEST    out: StandinLastRequest header, then the
//       bytes of the last library request as it arrived, as many as fit
//       (the largest request, a mount, is 66076 bytes). A mount's copy holds
//       its password in clear, so that tests can see what was sent; the
//       Linux stand-in keeps such copies only when started with
//       --record-requests, and fails this request otherwise.
//
// Only a test build of a stand-in obeys these codes, and only from root; any
// other stand-in answers them as unknown codes (the request fails).
//
// The stand-in answers a mount with Status 0 or one of the negative
// StandinStatus values below, and a dismount with 0, StandinNotMounted,
// StandinDiskInUse or StandinNotOwner.
#pragma once

#include "driver_records.h"

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t StandinControlCode(uint32_t function) {
    return DriverControlCode(function);
}

constexpr uint32_t IOCTL_STANDIN_FAIL_NEXT = StandinControlCode(0x800);
constexpr uint32_t IOCTL_STANDIN_SET_STATUS = StandinControlCode(0x801);
constexpr uint32_t IOCTL_STANDIN_SET_REPLY_BYTE = StandinControlCode(0x802);
constexpr uint32_t IOCTL_STANDIN_READ_COUNTERS = StandinControlCode(0x803);
constexpr uint32_t IOCTL_STANDIN_RESET = StandinControlCode(0x804);
constexpr uint32_t IOCTL_STANDIN_LAST_REQUEST = StandinControlCode(0x805);
static_assert(IOCTL_STANDIN_FAIL_NEXT == 0x222000, "first stand-in code");

// Function numbers of the library's five requests.
constexpr uint32_t StandinAnyFunction = 0;
constexpr uint32_t StandinFunctionMount = 1;
constexpr uint32_t StandinFunctionDismount = 2;
constexpr uint32_t StandinFunctionIsDriveVault = 3;
constexpr uint32_t StandinFunctionFileStatus = 4;
constexpr uint32_t StandinFunctionFromDriveLetter = 5;
constexpr uint32_t StandinFunctionCount = 6; // index 0 counts codes the stand-in does not know

// Mount and dismount Status values of the stand-in.
enum StandinStatus : int32_t {
    StandinOk = 0,
    StandinBadLetter = -1,      // DriveIndex above 25
    StandinLetterTaken = -2,    // a vault is mounted on the letter already
    StandinAlreadyMounted = -3, // the same vault is mounted (or being mounted) on another
                                // letter: the same file under any name, or a file with
                                // the same vault id and salt (a copy, another file system's view)
    StandinNotVault = -4,       // no file came with the request, the caller's descriptor lacks
                                // the access the mount needs, or it cannot be read or is no vault
    StandinWrongPassword = -5,  // the password does not open the key block
    StandinBadRequest = -6,     // PathLength or PasswordLength out of range
    StandinCheckFailed = -7,    // the check itself could not be made
    StandinNotMounted = -8,     // dismount of a letter that holds no vault
    StandinNotServed = -9,      // the vault opens, but its disk cannot be served
    StandinDiskInUse = -10,     // dismount without force while the disk is open, or under way
    StandinNotOwner = -11,      // dismount by someone other than the mounting user or root
    StandinLetterLimit = -12,   // the caller (not root) holds as many letters as one user may
    StandinCheckTimedOut = -13, // the vault file did not answer the check in time
};

#pragma pack(push, 1)

struct StandinFaultRecord {
    uint32_t Function; // 0 any, else 1 to 5
};
static_assert(sizeof(StandinFaultRecord) == 4, "StandinFaultRecord layout");

struct StandinStatusRecord {
    uint32_t Function; // 0 (mount or dismount), 1 or 2
    int32_t Status;
};
static_assert(sizeof(StandinStatusRecord) == 8, "StandinStatusRecord layout");

struct StandinReplyByteRecord {
    uint32_t Function; // 0 any, else 1 to 5
    uint32_t Offset;   // byte offset in the reply record
    uint8_t Value;
    uint8_t Reserved[3];
};
static_assert(sizeof(StandinReplyByteRecord) == 12, "StandinReplyByteRecord layout");

struct StandinCounters {
    uint32_t OpenHandles;                    // open now (Linux: open connections)
    uint32_t Requests[StandinFunctionCount]; // library requests by function; [0] unknown codes
    uint32_t SuccessfulMounts;               // mounts that took a letter
    uint32_t SuccessfulDismounts;            // dismounts that freed a letter
    uint32_t FaultsFired;                    // requests failed by IOCTL_STANDIN_FAIL_NEXT
};
static_assert(sizeof(StandinCounters) == 40 && offsetof(StandinCounters, Requests) == 4 &&
                  offsetof(StandinCounters, SuccessfulMounts) == 28,
              "StandinCounters layout");

struct StandinLastRequest {
    uint32_t Code;   // control code, 0 when none has arrived since the reset
    uint32_t Length; // input bytes of that request (the copy holds at most 66076)
    // the request's bytes follow
};
static_assert(sizeof(StandinLastRequest) == 8, "StandinLastRequest layout");

#pragma pack(pop)
