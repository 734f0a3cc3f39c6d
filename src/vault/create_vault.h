// Creating a new vault file: header first, then the whole data area.
#pragma once

#include "../platform/platform.h"
#include "cipher.h"

#include <cstdint>

// Writes every sector of the data area as a zero sector enciphered under the
// context at the sector's counter. 0 when all are written, else 7.
uint32_t FillDataArea(HANDLE file, uint64_t fileSize, const VaultCipherContext* context);

// The whole of CreateDisk, answering in its table.
uint32_t CreateVaultFile(const WCHAR* vaultPath, const WCHAR* password, uint64_t diskSize);
