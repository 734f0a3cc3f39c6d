// The giving side of a hand-over (handover.h), on either road: every vault
// made ready to go, then let go of once the successor has it, or served on
// here when it does not.
#pragma once

#include "connections.h"

#include <cstdint>
#include <vector>

namespace tv::standin::handover {

// Every vault made ready to go: letters claimed, disks paused, records
// written. Fds: the device socket, the records' memfd, then each letter's
// FUSE device and vault file (the disks' own: only the memfd is closed).
struct Packed {
    std::vector<uint32_t> Letters;
    std::vector<int> Fds;
};

// Claims every letter, pauses its disk and writes the records, waiting up
// to waitSeconds for what is under way. False (said) when it cannot;
// nothing is then packed and every disk is served as before.
bool Pack(int deviceListener, Service* serving, int waitSeconds, Packed* packed);

// Nothing was handed over: every disk is served on here.
void Unpack(Service* serving, const Packed& packed);

// The successor serves every disk: keys wiped, share marks let go,
// dismounting nothing.
void LetGoOfAll(const Packed& packed);

} // namespace tv::standin::handover
