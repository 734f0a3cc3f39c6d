// Work on callers' files that may never end. A close of a FUSE file sends
// a flush, and a request that its server has taken (an open, a read, an
// fsync, a flush) is waited out in the kernel, whatever signal comes: a
// thread that did it would hold every lock it holds, every user who waits
// for that lock, and the process's exit. So the stand-in's own threads never
// close, read or sync a caller's file (nor one reopened from it): children
// that share the descriptor table do (file_child.h), and a stall costs only
// the child. Each user has at most StuckPerUser such children at once; one
// thread reaps them as they end, so what a stalled file system held comes
// back once it answers.
#pragma once

#include <cstdint>

#include <sys/types.h>

namespace tv::standin {

// The most children one user's requests may have at once (root's too).
constexpr uint32_t StuckPerUser = 16;

// The caller's File when the request came while the user's children filled
// the bound: its descriptor was not taken (the kernel let go of it, with no
// flush), and the request is refused.
constexpr int32_t FileNotTaken = -2;

// Starts the thread that reaps the children (the first child starts it
// otherwise); the stand-in does so before it serves, so that its own
// descriptors are all there from the start. False when it cannot run.
bool StartStuckWork();

// A place for one child of uid's, taken before a request's descriptor is
// received; false (said on standard error, once a second at most) when the
// user's children fill the bound: the request is then served without its
// file. A place that is not used goes back with ReturnPlace.
bool TakePlace(uint32_t uid);
void ReturnPlace(uint32_t uid);

// The descriptor that came with the request this thread serves, and the
// place it holds (connections.cpp). At the request's end it is closed in a
// child with that place, unless a child that works on it took it first.
void HoldRequestFile(int fd, uint32_t uid);
// Takes the request's descriptor, and its place, for a child that closes
// it; false when it is not the descriptor this thread's request holds.
bool TakeRequestFile(int fd);
// The request's end: a descriptor still held is closed in a child; a place
// without one goes back.
void EndRequestFile();

// Hands a started child that holds one of uid's places to the reaper.
void AdoptChild(pid_t child, uint32_t uid);

// Closes fd in a child of its own, counted for uid (with a place taken
// before, when placed; otherwise beyond the bound, which only the stand-in's
// own closes of what it held for a mount do). The stand-in forgets the
// number at once. A child that cannot be had leaves the descriptor open,
// and standard error says so.
void CloseInChild(int fd, uint32_t uid, bool placed);

// fsyncs fd and closes it in a child of its own, counted for uid, and waits
// up to milliseconds (-1: for ever) for the fsync. True when it succeeded
// in time; the close goes on in the child either way.
bool SyncAndCloseInChild(int fd, uint32_t uid, int milliseconds);

// Children of uid's that have not ended yet (for the tests' bound).
uint32_t ChildrenOf(uint32_t uid);

// The last step of a stop: closes the stand-in's own descriptors that no
// file system can stall (sockets, pipes, FUSE devices), so that no child
// still stuck keeps them, and leaves every other one to a last child that
// closes them, so that the process itself never waits in a close.
void LeaveDescriptorsToChildren();

} // namespace tv::standin
