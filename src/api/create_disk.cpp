// CreateDisk: a new vault file of a given disk size under a password.
#include "tarnvault.h"

#include "../vault/create_vault.h"

extern "C" TARNVAULT_API uint32_t CreateDisk(const TvChar16* vaultPath, const TvChar16* password,
                                             uint64_t diskSize, uint32_t reserved) {
    (void)reserved; // accepted for callers' sake, never used
    return CreateVaultFile(vaultPath, password, diskSize);
}
