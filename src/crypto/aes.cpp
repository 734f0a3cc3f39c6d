// The four process-wide AES entry points. They start on the table form,
// which runs on every processor; SelectAesForm may move them.
#include "aes.h"

#include "aes_table.h"

std::atomic<AesSetKeyFunction> AesSetEncryptKey{AesTableSetEncryptKey};
std::atomic<AesSetKeyFunction> AesSetDecryptKey{AesTableSetDecryptKey};
std::atomic<AesBlockFunction> AesEncryptBlock{AesTableEncryptBlock};
std::atomic<AesBlockFunction> AesDecryptBlock{AesTableDecryptBlock};

static_assert(std::atomic<AesBlockFunction>::is_always_lock_free,
              "entry points are single pointer-sized stores");
