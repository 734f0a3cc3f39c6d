// Builds into the driver with the library's own crypto code: PBKDF2 over
// HMAC-SHA-1, the table form of AES, the counter-whitened mode and CRC-32.
// None of them allocates or calls the system, so they run in kernel mode.
#include "kernel_unlock.h"

#include "crypto/aes_table.h"
#include "crypto/cipher_context.h"
#include "crypto/pbkdf2.h"
#include "crypto/whitened.h"
#include "base/scope_exit.h"
#include "base/wipe.h"
#include "vault/key_wrap.h"
#include "vault/vault_header.h"

#include <cstring>

static_assert(KernelRecognitionBytes == VaultHeaderSize, "the driver reads the whole header");

KernelUnlock KernelUnlockHeader(uint8_t* header, uint64_t fileSize, const uint8_t* password,
                                uint32_t passwordLength) {
    VaultHeader fields;
    std::memcpy(&fields, header, sizeof(fields));
    if (fields.Magic != VaultMagic || fields.Version != VaultVersion ||
        fields.HeaderSize != VaultHeaderSize || !VaultFileSizeMatches(fileSize, fields.DiskSize)) {
        Wipe(header, VaultHeaderSize);
        return KernelUnlock::NotVault;
    }

    // The schedules are set straight with the table form: kernel code picks
    // no processor form and locks nothing.
    VaultCipherContext context;
    uint8_t passwordKey[PasswordKeyLength];
    ScopeExit wipe([&] {
        WipeObject(context);
        WipeObject(passwordKey);
        WipeObject(fields);
        Wipe(header, VaultHeaderSize);
    });
    std::memset(&context, 0, sizeof(context));
    std::memset(passwordKey, 0, sizeof(passwordKey));
    Pbkdf2HmacSha1(password, passwordLength, fields.Salt, VaultSaltLength, VaultKeyIterations,
                   passwordKey, PasswordKeyLength);
    AesTableSetEncryptKey(passwordKey, PasswordKeyLength, &context.EncryptSchedule);
    AesTableSetDecryptKey(passwordKey, PasswordKeyLength, &context.DecryptSchedule);
    WhitenedDecrypt(header + KeyBlockOffset, KeyBlockLength, KeyBlockCounter, &context);
    std::memcpy(&fields, header, sizeof(fields));
    if (fields.CheckValue != Crc32(fields.VaultKey) || fields.DiskSizeCopy != fields.DiskSize) {
        return KernelUnlock::WrongPassword;
    }
    return KernelUnlock::Opens;
}
