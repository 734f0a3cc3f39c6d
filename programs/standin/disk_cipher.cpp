#include "disk_cipher.h"

#include "base/wipe.h"
#include "locked_buffer.h"
#include "vault/cipher.h"

namespace tv::standin {

bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32], bool useProcessor) {
    cipher->Context = AllocCipherContext();
    cipher->Form = useProcessor ? &AesProcessorForm : &AesTableForm;
    if (cipher->Context == nullptr) {
        return false;
    }
    // Encryption first, as SetCipherKey does.
    cipher->Form->setEncryptKey(vaultKey, 32, &cipher->Context->EncryptSchedule);
    cipher->Form->setDecryptKey(vaultKey, 32, &cipher->Context->DecryptSchedule);
    WipeStackBelow(); // what the key expansion spilled
    KeepOutOfDumps(cipher->Context, sizeof(*cipher->Context));
    return true;
}

void CloseDiskCipher(DiskCipher* cipher) {
    FreeCipherContext(cipher->Context);
    cipher->Context = nullptr;
}

void EncipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                     size_t sectors) {
    cipher.Form->whitenedEncrypt(data, sectors * VaultBlocksPerSector,
                                 VaultSectorCounter(firstSector), &cipher.Context->EncryptSchedule);
    WipeStackBelow(); // round keys the block loop spilled
}

void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                     size_t sectors) {
    cipher.Form->whitenedDecrypt(data, sectors * VaultBlocksPerSector,
                                 VaultSectorCounter(firstSector), &cipher.Context->DecryptSchedule);
    WipeStackBelow(); // round keys the block loop spilled
}

} // namespace tv::standin
