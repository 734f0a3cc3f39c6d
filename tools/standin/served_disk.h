// One mounted vault's disk, served through FUSE as a single file of exactly
// DiskSize bytes. The data path reads and writes the vault file directly,
// sector by sector (disk_cipher.h); partial sectors are read, changed and
// written back. Nothing is cached: a write has reached the vault file (not
// necessarily the platter) when it is answered, fsync reaches the platter.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

struct ServedDisk;

// Opens the vault file, keys the disk in locked memory and mounts filePath
// (made if missing) through FUSE. Null on failure, with the reason in *why;
// nothing is left behind. The caller wipes its copy of vaultKey.
ServedDisk* StartServedDisk(const std::string& vaultPath, const std::string& filePath,
                            uint64_t diskSize, const uint8_t vaultKey[32], std::string* why);

// Ends serving. Without force it refuses (false, nothing changed) while any
// process holds the file open; with force the holders' further requests
// fail. On true every written sector is in the vault file and flushed, the
// key is wiped, the file unmounted and removed, and disk is freed.
bool StopServedDisk(ServedDisk* disk, bool force);

} // namespace standin
