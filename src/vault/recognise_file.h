// Recognising a vault file from the start of its header and its size.
#pragma once

#include "../platform/platform.h"
#include "../format/vault_header.h"

// Opens the file sharing read, write and delete access, reads its first 97
// bytes into `start` (the rest of the record stays zero) and applies the
// recognition rule. Every failure is a no; the file is closed on every path.
bool RecogniseVaultFile(const WCHAR* vaultPath, VaultHeader* start);
