// The first look at the vault file a caller sent: the stand-in's own
// description of it, its attributes and its header, read in a child process
// that is given a few seconds. A file on a file system that stalls cannot
// hold a connection (or its letter) for longer: the stand-in stops waiting,
// and the child, which holds and closes the caller's descriptor and the one
// it opened, lets go of them once the file system answers (stuck_work.h).
// The stand-in itself never waits on the caller's file system for the check.
#pragma once

#include "format/vault_header.h"

#include <cstdint>

#include <sys/stat.h>

namespace tv::standin {

// How long the child may take, in seconds.
constexpr int VaultReadSeconds = 5;

enum class VaultRead : uint8_t {
    Read,     // *out holds the file, its attributes and its header bytes
    NoAccess, // the caller's descriptor does not give the access asked for
    NotRead,  // not a regular file, or it cannot be reopened or read whole
    TimedOut, // the file did not answer in time; the child lets go of it once it does
    Crowded,  // the user's children fill their bound (stuck_work.h): none was started
    Failed,   // no child or channel could be had
};

struct VaultFile {
    int Fd;      // the stand-in's own open file description, -1 none
    int Channel; // to the child that opened Fd, until KeepVaultFile or LetGoVaultFile
    struct stat Attributes;
    // What direct I/O on Fd needs of buffer addresses and of file offsets
    // and lengths, in bytes; 0 where its file system offers none.
    uint32_t DirectMemoryAlign, DirectOffsetAlign;
    uint8_t Header[VaultHeaderSize]; // as stored: the key block still wrapped
    int32_t Error;                   // errno of the step that failed, 0 none
};

// callerFile: the descriptor that came with uid's request; the child takes
// it (and closes it). writable: the mount serves the disk for writing, so
// the caller's descriptor must allow reading and writing (else reading).
// The file is reopened with that same access through the descriptor, never
// through a path. On Read exactly one of KeepVaultFile and LetGoVaultFile
// follows.
VaultRead ReadVaultFile(int callerFile, uint32_t uid, bool writable, VaultFile* out);

// The stand-in keeps file->Fd (the child leaves it open); Fd is -1 when the
// child could not be told (it closes the file itself).
void KeepVaultFile(VaultFile* file);
// The child closes file->Fd, which the stand-in forgets.
void LetGoVaultFile(VaultFile* file);

// Switches file->Fd to direct I/O where its file system takes it at the
// vault's sector alignment (true), so that the disk's sectors move between
// the vault file and the stand-in's buffers without a second, enciphered
// copy in the page cache; elsewhere the descriptor stays as it is (false).
// Asks nothing of the file system.
bool PreferDirectIo(const VaultFile& file);

} // namespace tv::standin
