// The record that holds one key's encryption and decryption schedules back
// to back. Allocated, keyed and freed by the vault code; read by the block mode.
#pragma once

#include "aes.h"

struct __attribute__((packed)) VaultCipherContext {
    uint16_t Reserved; // stays zero
    AesKeySchedule EncryptSchedule;
    // Directly behind EncryptSchedule: the processor form builds it from there.
    AesKeySchedule DecryptSchedule;
};
static_assert(sizeof(VaultCipherContext) == 570, "VaultCipherContext is 570 bytes");
static_assert(offsetof(VaultCipherContext, EncryptSchedule) == 2, "schedules start at 2");
static_assert(offsetof(VaultCipherContext, DecryptSchedule) ==
                  offsetof(VaultCipherContext, EncryptSchedule) + sizeof(AesKeySchedule),
              "decryption schedule lies directly behind the encryption schedule");
