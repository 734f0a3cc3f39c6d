// A restart that keeps every mounted vault. The running stand-in hands each
// served disk (its FUSE device, its vault file, the descriptor that holds
// its share marks, its letter's record and its key) and the device socket
// itself to the next stand-in started on the same device folder, and leaves
// without dismounting anything. What arrives meanwhile waits in the kernel,
// FUSE requests in their device's queue and connections in the socket's
// backlog, and is served by the successor.
//
// Run by hand, the two meet on the socket DIR/HANDOVER, 0600 root in the root-owned
// device folder, and each checks that the other is root (SO_PEERCRED). The
// keys travel in a memfd that only the two processes ever hold, locked while
// mapped and wiped by the successor once read; never in a file. Under
// systemd a restart goes the same way through the service's descriptor
// store, which systemd keeps across a restart (and empties at a plain stop).
#pragma once

#include "connections.h"

#include <string>

namespace tv::standin {

constexpr char HandoverSocketName[] = "HANDOVER";

// Listens for a successor on DIR/HANDOVER; -1 (said on standard error) when
// it cannot, and the stand-in then serves without one.
int ListenForSuccessor(const std::string& dir);
// Removes DIR/HANDOVER while it is still the one this process made.
void RemoveHandoverSocket();

// A successor knocked on listener: hands every vault and deviceListener
// over, waiting up to waitSeconds for the mounts, dismounts and disk
// requests under way. True when the successor has taken them: the caller
// leaves at once, dismounting nothing, keys already wiped, the sockets left
// to the successor. False when nothing was handed over (the knock was not
// root's, something under way did not finish, the successor failed or went
// away); every disk is then served on here, as before.
bool HandOver(int listener, int deviceListener, Service* serving, int waitSeconds);

enum class Takeover {
    NoPredecessor, // no stand-in listens for a successor on the folder
    Taken,         // its vaults and its device socket are this process's now
    Failed,        // one does, and keeps its vaults (said on standard error)
};

// Asks the stand-in that serves dir for its vaults, serves each in
// drivesFolder and fills the table; on Taken *deviceListener is the device
// socket, already listening. waitSeconds: how long the predecessor may take.
Takeover TakeOver(const std::string& dir, const std::string& drivesFolder, Service* serving,
                  int waitSeconds, int* deviceListener);

// At a stop under systemd that is part of a restart (a package upgrade's
// included): hands every vault and deviceListener to the service's
// descriptor store, where systemd keeps them for the next start. True when
// systemd has them: the caller leaves at once, as after HandOver. False at
// a plain stop, or when the store cannot keep them all (said): the caller
// stops as ever, dismounting every vault.
bool StashForRestart(int deviceListener, Service* serving, int waitSeconds);

// At a start under systemd: takes the vaults that the descriptor store kept
// over a restart, as TakeOver takes them from a running stand-in, and
// empties the store.
Takeover TakeFromStore(const std::string& drivesFolder, Service* serving, int* deviceListener);

} // namespace tv::standin
