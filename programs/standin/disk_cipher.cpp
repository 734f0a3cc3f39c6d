#include "disk_cipher.h"

#include "base/wipe.h"
#include "crypto/aes_select.h"
#include "crypto/whitened.h"
#include "format/cipher_key.h"
#include "locked_buffer.h"
#include "vault/cipher.h"

namespace tv::standin {

void SelectServingAesForm() {
    SelectAesFormAnyVendor();
}

bool OpenDiskCipher(DiskCipher* cipher, const uint8_t vaultKey[32]) {
    cipher->Context = AllocCipherContext();
    if (cipher->Context == nullptr) {
        return false;
    }
    SetCipherKey(vaultKey, cipher->Context);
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
    // The length is counted in cipher blocks, not bytes, and the starting counter comes from
    // firstSector, so data deciphers only under the sector number it was enciphered with.
    WhitenedEncryptBlocks(data, sectors * VaultBlocksPerSector, VaultSectorCounter(firstSector),
                          cipher.Context);
    WipeStackBelow(); // round keys the block loop spilled
}

void DecipherSectors(const DiskCipher& cipher, uint8_t* data, uint64_t firstSector,
                     size_t sectors) {
    WhitenedDecryptBlocks(data, sectors * VaultBlocksPerSector, VaultSectorCounter(firstSector),
                          cipher.Context);
    WipeStackBelow(); // round keys the block loop spilled
}

} // namespace tv::standin
