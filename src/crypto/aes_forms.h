// The two forms of AES as records: the table form runs on every x86-64, the
// processor form uses the AES instructions. Both compute the same cipher.
// The active form is one of them (aes.h); code that names a form (the
// selection, the tests, the benchmarks) takes it from here. Constant data
// defined in the header, so that a build which never names the processor
// form (the kernel stand-in) never links it.
#pragma once

#include "aes.h"
#include "aes_ni.h"
#include "aes_table.h"

inline constexpr AesForm AesTableForm{"table",
                                      AesTableSetEncryptKey,
                                      AesTableSetDecryptKey,
                                      AesTableEncryptBlock,
                                      AesTableDecryptBlock,
                                      AesTableWhitenedEncrypt,
                                      AesTableWhitenedDecrypt,
                                      false};

inline constexpr AesForm AesProcessorForm{
    "processor",       AesNiSetEncryptKey,   AesNiSetDecryptKey,   AesNiEncryptBlock,
    AesNiDecryptBlock, AesNiWhitenedEncrypt, AesNiWhitenedDecrypt, true};
