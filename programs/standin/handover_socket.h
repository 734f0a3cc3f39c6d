// The hand-over socket run by hand (handover.h): DIR/HANDOVER, 0600 root in
// the root-owned device folder, where a successor knocks; each side checks
// that the other is root, and they speak in single bytes beside the one
// message that carries the descriptors.
#pragma once

#include "handover_records.h"

#include <cstdint>
#include <string>
#include <vector>

#include <sys/un.h>

namespace tv::standin::handover {

constexpr char Accepted = 'Y';
constexpr char Declined = 'N';
constexpr char Asked = 'H';
// How long a successor may take over what it was sent: local work only.
constexpr int TakeSeconds = 30;

// Whether fd's peer is root; its uid in *uid (uint32_t(-1) when unknown).
bool PeerIsRoot(int fd, uint32_t* uid);

// One byte from fd within the deadline; 0 when none came.
char ReadByte(int fd, Clock::time_point deadline);

bool SendByte(int fd, char byte);

// The address of path; *fits says whether it fits one.
sockaddr_un AddressOf(const std::string& path, bool* fits);

// Sends Asked to peer with fds beside it, in one message.
bool SendRecords(int peer, const std::vector<int>& fds);

} // namespace tv::standin::handover
