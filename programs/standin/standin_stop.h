// The stand-in's stop: every vault dismounted, each on a thread of its own,
// those that outlast the wait detached, the table wiped.
#pragma once

#include "connections.h"

namespace tv::standin::program {

// Every vault is dismounted, each on a thread of its own so that one whose
// file system stalls holds up no other: written, flushed, key wiped. Mounts
// and dismounts under way finish first (a letter busy with one is left to
// its own thread: no two threads ever touch one disk); new mounts are
// refused, and the socket keeps answering queries and dismounts meanwhile.
// True once every letter is free; false when stopSeconds ran out first.
bool StopEveryVault(int listener, int stopSeconds, Service* serving);

// A letter still held after the wait is detached lazily and said. Whether
// any was.
bool DetachStalledVaults(Service* serving);

// Once the socket is gone, nothing more can be served: the table is wiped
// (the recorded request too), unless a vault was detached.
void WipeTable(Service* serving, bool anyDetached);

} // namespace tv::standin::program
