// The vault check of the kernel-mode stand-in, on bytes the driver has read.
// Kept apart from the driver's source so that the library's crypto headers
// (which see the user-mode platform headers) and the kernel headers never
// meet in one translation unit.
#pragma once

#include <stdint.h>

constexpr uint32_t KernelRecognitionBytes = 205;

enum class KernelUnlock : uint8_t {
    Opens,
    NotVault,
    WrongPassword,
};

// header: the file's first 205 bytes; fileSize: the file's length. Recognises
// the vault as the library does, then opens its key block with the password
// bytes (UTF-16LE, no terminator). The header copy is wiped before returning.
KernelUnlock KernelUnlockHeader(uint8_t* header, uint64_t fileSize, const uint8_t* password,
                                uint32_t passwordLength);
