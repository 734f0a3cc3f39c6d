// Builds into the driver with the library's own vault-format code and the
// crypto it needs: PBKDF2 over HMAC-SHA-1, AES, the counter-whitened mode
// and CRC-32. None of it allocates or calls the system, so it runs in kernel
// mode; nothing selects a processor form there, so AES runs in the table form.
#include "kernel_unlock.h"

#include "base/scope_exit.h"
#include "base/wipe.h"
#include "format/key_block.h"
#include "format/vault_header.h"

#include <cstring>

static_assert(KernelRecognitionBytes == VaultHeaderSize, "the driver reads the whole header");

KernelUnlock KernelUnlockHeader(uint8_t* header, uint64_t fileSize, const uint8_t* password,
                                uint32_t passwordLength) {
    // The context lives on the stack: kernel code locks nothing.
    VaultCipherContext context;
    std::memset(&context, 0, sizeof(context));
    ScopeExit wipe([&] {
        WipeObject(context);
        Wipe(header, VaultHeaderSize);
    });
    if (!IsVaultHeader(*reinterpret_cast<const VaultHeader*>(header), fileSize)) {
        return KernelUnlock::NotVault;
    }
    return OpenKeyBlock(header, password, passwordLength, &context) == UnlockOk
               ? KernelUnlock::Opens
               : KernelUnlock::WrongPassword;
}
