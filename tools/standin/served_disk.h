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
// through FUSE; filePath must be missing or the empty file a killed
// stand-in left. readOnly opens the vault file for reading only and serves
// the disk read-only. Null on failure, with the reason in *why; nothing is
// left behind. The caller wipes its copy of vaultKey.
ServedDisk* StartServedDisk(const std::string& vaultPath, const std::string& filePath,
                            uint64_t diskSize, const uint8_t vaultKey[32], bool readOnly,
                            std::string* why);

// Ends serving. Without force it refuses (false, nothing changed) while any
// process holds the file open or the kernel finds it busy when it is
// unmounted; with force the holders' further requests
// fail. On true every written sector is in the vault file and flushed, the
// key is wiped, the file unmounted and removed, and disk is freed.
bool StopServedDisk(ServedDisk* disk, bool force);

} // namespace standin
