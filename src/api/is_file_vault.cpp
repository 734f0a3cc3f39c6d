// IsFileVault: is the file a vault, and what does its header say.
#include "tarnvault.h"

#include "../vault/recognise_file.h"

extern "C" TARNVAULT_API uint8_t IsFileVault(const TvChar16* vaultPath, uint8_t* version,
                                             uint32_t* headerSize, uint64_t* diskSize) {
    VaultHeader header;
    if (!RecogniseVaultFile(vaultPath, &header)) {
        return 0;
    }
    if (version != nullptr) {
        *version = header.Version;
    }
    if (headerSize != nullptr) {
        *headerSize = header.HeaderSize;
    }
    if (diskSize != nullptr) {
        *diskSize = header.DiskSize;
    }
    return 1;
}
