// The stand-in's connections: one thread each, a bounded number per user and
// in all, and per request a size limit checked before anything is allocated.
// A connection beyond the bounds, or one for which no thread can be had, is
// closed at once (its caller's call fails; the library's next call connects
// again); the others go on.
#pragma once

#include "mount_table.h"

#include <cstdint>
#include <mutex>

namespace tv::standin {

constexpr uint32_t MaxConnections = 1024;
constexpr uint32_t MaxConnectionsPerUser = 128;
// The largest request: a mount record, or in a test build the buffer that
// takes a copy of one back. Nothing larger is read.
constexpr uint32_t MaxRequestBytes = sizeof(StandinLastRequest) + sizeof(MountRequest);
// A request must arrive whole within this of its first byte, and its reply
// be taken within this of its start.
constexpr int TransferSeconds = 10;

// What every connection thread shares: the table, its lock, the hooks.
struct Service {
    std::mutex Lock;
    State* Table; // guarded by Lock
    VaultHooks Hooks;
};

// Serves the accepted connection fd on a thread of its own, or refuses it.
void AdmitConnection(int fd, Service* service);

} // namespace tv::standin
