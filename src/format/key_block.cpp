/*
 * Turns a password into a keyed cipher context and uses it to encipher or decipher the KeyBlock
 * inside the caller's header buffer. Sealing expects a context that is already keyed, while
 * opening does the keying itself from the salt in the header. Both use the same offset, length and
 * counter, so one undoes the other.
 */
#include "key_block.h"

#include "../base/wipe.h"
#include "../crypto/whitened.h"
#include "cipher_key.h"
#include "crc32.h"

#include <cstring>

void KeyWithPassword(const VaultHeader& header, const uint8_t* password, uint32_t passwordLength,
                     uint8_t passwordKey[PasswordKeyLength], VaultCipherContext* context) {
    std::memset(passwordKey, 0, PasswordKeyLength);
    DerivePasswordKey(password, passwordLength, header.Salt, passwordKey);
    SetCipherKey(passwordKey, context);
}

void SealKeyBlock(uint8_t header[VaultHeaderSize], const VaultCipherContext* context) {
    WhitenedEncrypt(header + KeyBlockOffset, KeyBlockLength, KeyBlockCounter, context);
}

uint32_t OpenKeyBlock(uint8_t header[VaultHeaderSize], const uint8_t* password,
                      uint32_t passwordLength, VaultCipherContext* context) {
    // A view of the same buffer, not a copy: the salt is readable at once, the KeyBlock fields
    // only after the decryption below.
    const auto* h = reinterpret_cast<const VaultHeader*>(header);
    uint8_t passwordKey[PasswordKeyLength];
    KeyWithPassword(*h, password, passwordLength, passwordKey, context);
    WipeObject(passwordKey);
    WhitenedDecrypt(header + KeyBlockOffset, KeyBlockLength, KeyBlockCounter, context);
    if (h->CheckValue != Crc32(h->VaultKey)) {
        return UnlockWrongPassword;
    }
    // Compared only once the CRC has matched, so a wrong password isn't reported as a size
    // mismatch.
    if (h->DiskSizeCopy != h->DiskSize) {
        return UnlockSizeMismatch;
    }
    return UnlockOk;
}
