// What a hand-over carries (handover.h): the head, then one record per
// handed letter, in a sealed memfd that only the two stand-ins ever hold;
// the descriptors go beside it. Both roads share them: the socket run by
// hand and systemd's descriptor store.
#pragma once

#include "mount_table.h"
#include "served_disk.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace tv::standin::handover {

using Clock = std::chrono::steady_clock;

constexpr uint32_t HandoverMagic = 0x54564844; // "TVHD"
constexpr uint32_t HandoverVersion = 1;

struct HandoverHead {
    uint32_t Magic;
    uint32_t Version;
    uint32_t HeadBytes;  // each side's record sizes: a successor built with
    uint32_t VaultBytes; // other records refuses, and the predecessor serves on
    uint32_t Count;
    uint32_t Reserved;
};
static_assert(sizeof(HandoverHead) == 24, "the hand-over head is 24 bytes");

struct HandedVault {
    uint32_t DriveIndex;
    uint32_t Reserved;
    DiskTakeover Disk;
    MountSlot Slot;
    uint8_t Key[32];
};

// The descriptors handed over: the device socket, the memfd, then two for
// each letter in the order of its records. The vault file's share marks
// are not handed over: the predecessor lets go of its own once the
// successor has the disks, and the successor marks the file anew.
constexpr uint32_t FixedDescriptors = 2;
constexpr uint32_t DescriptorsPerVault = 2; // FUSE device, vault file
constexpr uint32_t MostDescriptors = FixedDescriptors + DescriptorsPerVault * DriveCount;
static_assert(MostDescriptors <= 253, "one message carries them all (SCM_MAX_FD)");

// Says what on standard error; false, for the caller to return.
bool Say(const char* what);

// A memfd with the records, sealed against growing and shrinking; its
// mapping is locked while the keys are written. -1 on failure.
int RecordsFile(const HandoverHead& head, const std::vector<HandedVault>& vaults);

// Reads the records from fds (as the giving side made them: fds[1] is the
// memfd) into *head and *vaults, which the caller wipes, and wipes the
// memfd. False when they are of another version or do not match fds.
bool ReadRecords(const std::vector<int>& fds, HandoverHead* head, std::vector<HandedVault>* vaults);

} // namespace tv::standin::handover
